// BroadcastTexts: the descriptions of broadcast telegrams (type 7).
//
// The fixed descriptions belong to the broadcast codes 1 to 9. Code-0
// broadcasts carry their own text in their data bytes; those texts are
// interned in one process-wide list that only grows: each distinct byte
// sequence is stored once, zero-terminated, at an address that never changes
// while the library is loaded, so the pointer may be kept in records, copies
// of records and callbacks. Interning is serialised by one lock; reading an
// interned text needs none.
#pragma once

#include <cstdint>

namespace quorvel {

// The entry equal to the count bytes (same length, same bytes; a zero byte
// inside is part of the entry), added when none is equal. A null pointer or
// a count below 1 stands for the empty text.
const char* InternBroadcastText(const uint8_t* bytes, int32_t count);

// The fixed description of a broadcast code for a telegram with this
// `objectNo`, or null for codes without one (0, 10 and 11 to 255).
const char* BroadcastDescription(int32_t code, int32_t objectNo);

}  // namespace quorvel
