// Audio containers recognised by the signature at the start of a file.
#ifndef ZX81_COMMON_AUDIO_SIGNATURE_H
#define ZX81_COMMON_AUDIO_SIGNATURE_H

#include <cstddef>

namespace common {

// Bytes looked at to recognise an audio container.
constexpr size_t signature_bytes = 12;

// The audio containers recognised by their first bytes.
enum AudioContainer { not_audio, container_wav, container_rifx, container_rf64,
                      container_aiff, container_aifc, container_flac, container_ogg };

// returns the audio container whose signature begins head (n bytes), not_audio if none.
AudioContainer sniff_container(const unsigned char* head, size_t n);

// returns the container's short name ("WAV", "FLAC", ...), "raw" for not_audio.
const char* container_name(AudioContainer c);

}  // namespace common

#endif
