// Pieces of the reader and writer that the tree form shares.
#pragma once

#include <cstdint>

#include "json/qjson.h"

namespace qjson::impl {

// Reads a quoted string into out (cap bytes; null out only skips). *cut is
// set when the read stopped with the text longer than cap, the position then
// inside the string. FALSE for a malformed string, the position unchanged
// but for the blanks before it.
BOOLEAN ReadString(const char* text, uint32_t length, uint32_t* position, char* out, uint64_t cap,
                   uint32_t* count, bool* cut);

// The record form of ReadString: on failure the error text and the caller's
// buffer get the word at the string's start.
BOOLEAN ReadString(TJSONText* r, uint32_t high, char* out, uint32_t* count, bool* cut);

// Fails as an expectation does: the position after the blanks, the error
// text the message and the word there.
void FailHere(TJSONText* r, const char* message);

// Fills r->error with the message and the word at the given position.
void SetError(TJSONText* r, const char* message, uint32_t from);

// The reader's text and length as the silent forms take them (no text: empty).
inline uint32_t TextLength(const TJSONText* r) { return r->text ? r->length : 0; }

// Quoted form of n bytes into out, at most cap characters, always closed;
// answers the characters written (0 when cap < 2).
uint32_t Quote(char* out, uint32_t cap, const char* text, uint32_t n);

// The shortest text of a double that reads back exactly, always with a
// point or an exponent; "null" for NaN and infinities. Answers the length.
uint32_t FormatReal(double value, char* out /* 40 bytes */);

// One line of a value: with its quoted name when named (also an empty name,
// which the public operations take for none), else the value alone.
void WriteMember(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* value,
                 uint32_t valueLength, char trailing);
void WriteMemberQuoted(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* text,
                       uint32_t n, char trailing);

// The same, never shortened: the tree's values are written whole.
void WriteMemberWhole(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* value,
                      uint32_t valueLength, char trailing);
void WriteMemberQuotedWhole(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* text,
                            uint64_t n, char trailing);

// A member's line in two steps: BeginMember writes the indent and the quoted
// name with room for valueRoom more characters and answers where the value
// goes; EndMember closes the line after the value, which ends at end.
char* BeginMember(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, uint64_t valueRoom);
void EndMember(TJSONWriter* w, char* end, char trailing);

}  // namespace qjson::impl
