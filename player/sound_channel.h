// What the playback engine and its sound output helper (recplay-sound) say to each other over their
// socket: one message per request; Start and Query are answered with a Status, the others not at
// all. Both ends are built together from this header, so the messages are plain structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recplay::sound_channel {

inline constexpr const char* kHelperName = "recplay-sound";

enum class Request : std::uint8_t {
    Start = 1,  // a new stream, the old one ending; `value` is the bytes it holds ahead of what is heard
    Write,      // samples for the stream (16-bit, native order) follow the header
    Suspend,
    Resume,
    Stop,  // the stream ends at once
    Query,
};

struct RequestHeader {
    Request request;
    std::uint8_t reserved[3] = {};
    std::uint32_t value = 0;
};

// The most sample bytes one Write carries.
inline constexpr std::size_t kMaxWriteBytes = 16384;

enum class Outcome : std::int32_t {
    Streaming = 0,  // the stream plays (or is suspended)
    Idle,           // there is no stream
    NoOutput,       // Start found no sound output device
    Refused,        // Start's stream did not start; `error` is the sound system's error code
    Lost,           // the stream stopped with an error: its server went away
    NoAnswer,       // never sent: the engine's side gave up waiting for the helper (it is ended)
};

struct Status {
    Outcome outcome = Outcome::Idle;
    std::int32_t error = 0;
    std::int64_t processedUSecs = 0;  // what the server reports played of the stream
    std::int64_t bytesFree = 0;       // what the stream takes now without waiting
};

}  // namespace recplay::sound_channel
