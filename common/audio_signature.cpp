// Audio containers told by their first bytes, so that both programs can tell
// a recording from a P file or a raw sample file.
#include "common/audio_signature.h"

#include <cstring>

namespace common {

AudioContainer sniff_container(const unsigned char* head, size_t n) {
    // Asks for pos + 4 bytes before comparing, so a short head is never read past its end: with n
    // = 11 the tag at 8 is refused, yet "fLaC" at 0 can still match.
    auto at = [&](size_t pos, const char* tag) {
        return n >= pos + 4 && memcmp(head + pos, tag, 4) == 0;
    };
    // RIFF and FORM also wrap data that is not sound, so the type at byte 8 has to agree too; a
    // RIFF file of another type falls through to not_audio.
    if (at(8, "WAVE")) {
        if (at(0, "RIFF")) return container_wav;
        if (at(0, "RIFX")) return container_rifx;
        if (at(0, "RF64")) return container_rf64;
    }
    if (at(0, "FORM")) {
        if (at(8, "AIFF")) return container_aiff;
        if (at(8, "AIFC")) return container_aifc;
    }
    if (at(0, "fLaC")) return container_flac;
    if (at(0, "OggS")) return container_ogg;
    return not_audio;
}

bool has_audio_extension(const std::string& path) {
    static const char* const extensions[] = {"wav", "flac", "aif", "aiff", "aifc", "ogg", "oga",
                                             "opus", "mp3", "au", "snd", "caf", "w64", "voc"};
    const size_t dot = path.rfind('.');
    // A '/' after the last dot means the dot belongs to a folder: "side.wav/tape" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // Folds only A to Z, whatever the locale, so "Tape.WAV" gives "wav"; a path ending in a dot
    // gives an empty extension, which matches no entry.
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    for (const char* e : extensions)
        if (ext == e) return true;
    return false;
}

const char* container_name(AudioContainer c) {
    switch (c) {
    case container_wav: return "WAV";
    case container_rifx: return "RIFX WAV";
    case container_rf64: return "RF64 WAV";
    case container_aiff: return "AIFF";
    case container_aifc: return "AIFC";
    case container_flac: return "FLAC";
    case container_ogg: return "Ogg";
    case container_mp3: return "MP3";
    case container_au: return "AU";
    case container_caf: return "CAF";
    case container_w64: return "W64";
    case container_voc: return "VOC";
    case container_other: return "audio";
    case not_audio: break;
    }
    // Reached by not_audio and by a value outside the enumeration; with no default label above, a
    // compiler can warn about an enumerator left out.
    return "raw";
}

}  // namespace common
