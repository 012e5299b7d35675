#pragma once

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// `stem` and ten random letters: a name beside the one being replaced, of
/// fixed length whatever that one's, for a file or directory to be made whole
/// before it takes that name.
inline std::string random_name(std::string_view stem) {
    static constexpr char LETTERS[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[10] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Only unlikely to collide, and a collision is only tried again.
        auto seed = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid());
        for (unsigned char& byte : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string name(stem);
    for (const unsigned char byte : bytes) {
        name += LETTERS[byte % (sizeof LETTERS - 1)];
    }
    return name;
}
