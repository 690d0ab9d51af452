// Calls into other libraries: a function found in a loaded library is
// called with its arguments as 32-bit words, one signature letter per
// argument: "w" a 16-bit word, "d" a 32-bit integer, "f" a double (two
// words, low first), "b" a byte, "p" a pointer (a low address, so that its
// word is the address). The call is made through libffi, which places each
// argument as the host's convention wants.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::size_t kLibCallMaxWords = 14;

// The words a letter takes: 2 for "f", 1 for the others, 0 for an unknown
// letter.
int LibCall_WordsOf(char letter);

// Calls the function at `address` with the words read by the signature.
// Refused (false, `error` set, nothing called): a null address, an unknown
// letter, words that do not match the letters, more than 14 words.
bool LibCall_Invoke(void* address, std::string_view signature, std::span<const std::uint32_t> words,
                    std::uint32_t* raw, std::string* error);

// The result kept: the whole 32-bit value with `longResult`, else its low
// 16 bits, sign-extended.
std::int32_t LibCall_Result(std::uint32_t raw, bool longResult);
