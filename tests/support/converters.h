// The converters: each turns one source file into one target file and answers true or false.
// A false answer always comes with a reason in *error (when given): the file and what went wrong.
#pragma once

#include <string>

#include "platform/file_io.h"

namespace recplay {

// "P-" recording -> raw PCM stream.
bool DecodeOkiAdpcmFile(const std::string& source, const std::string& target, FileError* error = nullptr);
// "V-" recording -> raw PCM stream.
bool DecodeImaAdpcmFile(const std::string& source, const std::string& target, FileError* error = nullptr);
// GSM 06.10 record file -> raw PCM stream.
bool DecodeGsmFile(const std::string& source, const std::string& target, FileError* error = nullptr);
// Raw PCM stream -> RIFF/WAVE, 16-bit mono at 8000 samples per second.
bool PcmToWav(const std::string& source, const std::string& target, FileError* error = nullptr);

}  // namespace recplay
