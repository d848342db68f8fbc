// Audio containers recognised by the signature at the start of a file.
#ifndef ZX81_COMMON_AUDIO_SIGNATURE_H
#define ZX81_COMMON_AUDIO_SIGNATURE_H

#include <cstddef>
#include <string>

namespace common {

// Bytes looked at to recognise an audio container.
constexpr size_t signature_bytes = 12;

// The audio containers recognised by their first bytes, and those that
// libsndfile recognises in a file whose extension names an audio format.
enum AudioContainer { not_audio, container_wav, container_rifx, container_rf64,
                      container_aiff, container_aifc, container_flac, container_ogg,
                      container_mp3, container_au, container_caf, container_w64,
                      container_voc, container_other };

// returns the audio container whose signature begins head (n bytes), not_audio if none.
AudioContainer sniff_container(const unsigned char* head, size_t n);

// returns true when the extension of path (after its last '.', any case) names
// an audio format that libsndfile reads: .wav .flac .aif .aiff .aifc .ogg .oga
// .opus .mp3 .au .snd .caf .w64 .voc. Such a file is handed to libsndfile's
// own format detection; any other file without a container signature is raw.
bool has_audio_extension(const std::string& path);

// returns the container's short name ("WAV", "FLAC", ...), "raw" for not_audio.
const char* container_name(AudioContainer c);

}  // namespace common

#endif
