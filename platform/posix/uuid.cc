// Time-based UUIDs and their text form on POSIX hosts.
//
// A UUID made here is of version 1: a count of 100-nanosecond intervals since 15 October 1582, a clock
// sequence and a node.  The node is random, drawn once per copy of this code and process (a forked child
// draws anew), with the multicast bit set so it can never equal a network card's address; each copy also
// hands out strictly increasing times, so two UUIDs of one process never repeat.
//
// Test switch: with QW_UUID_LOCAL_ONLY set (and not "0") in the environment, every UUID is reported unique only
// on this computer (RPC_S_UUID_LOCAL_ONLY), as Windows reports it on a machine without a network card, so that
// callers' handling of that status can be exercised; the UUID itself is made as always.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

struct SequenceState {
  pid_t owner;         // The process that drew the node: a forked child draws its own.
  bool random_node;    // False when the random source failed and the node stands in for one.
  uint64_t last_time;  // The last timestamp handed out.
  uint16_t clock_sequence;
  uint8_t node[6];
};

constinit pthread_mutex_t sequence_lock = PTHREAD_MUTEX_INITIALIZER;
constinit SequenceState sequence = {};

// The offset between 15 October 1582 and 1 January 1970, in 100-nanosecond intervals.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ull;

uint64_t Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return kGregorianToUnix + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

// Start()
//
// Draws the node and the clock sequence.  Without a working random source the node is made from the process
// number and the time, which is unique only on this computer.
void Start() {
  uint8_t random[8];
  sequence.random_node = getrandom(random, sizeof random, 0) == static_cast<ssize_t>(sizeof random);
  if (!sequence.random_node) {
    uint64_t seed = Now() ^ (static_cast<uint64_t>(getpid()) << 40);
    for (uint8_t &byte : random) {
      byte = static_cast<uint8_t>(seed);
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  for (int i = 0; i < 6; ++i) sequence.node[i] = random[i];
  sequence.node[0] |= 0x01;  // Multicast: never a real card's address.
  sequence.clock_sequence = static_cast<uint16_t>((random[6] << 8 | random[7]) & 0x3FFF);
  sequence.owner = getpid();
}

}  // namespace

extern "C" {

// UuidCreateSequential()
//
// Fills `uuid` with a new version-1 UUID and returns RPC_S_OK, or RPC_S_UUID_LOCAL_ONLY when the random
// source failed and the UUID is unique only on this computer (or the test switch above says so).  A null `uuid` gives RPC_S_INVALID_ARG.
RPC_STATUS RPC_ENTRY UuidCreateSequential(UUID *uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  pthread_mutex_lock(&sequence_lock);
  if (sequence.owner != getpid()) Start();
  uint64_t time = Now();
  // Strictly increasing within the process, even when the clock stands still or steps back.
  if (time <= sequence.last_time) time = sequence.last_time + 1;
  sequence.last_time = time;
  uint16_t clock_sequence = sequence.clock_sequence;
  bool random_node = sequence.random_node;
  uuid->Data1 = static_cast<uint32_t>(time);
  uuid->Data2 = static_cast<uint16_t>(time >> 32);
  uuid->Data3 = static_cast<uint16_t>(((time >> 48) & 0x0FFF) | 0x1000);  // Version 1.
  uuid->Data4[0] = static_cast<uint8_t>((clock_sequence >> 8) | 0x80);    // The standard variant.
  uuid->Data4[1] = static_cast<uint8_t>(clock_sequence);
  for (int i = 0; i < 6; ++i) uuid->Data4[2 + i] = sequence.node[i];
  pthread_mutex_unlock(&sequence_lock);
  const char *local_only = getenv("QW_UUID_LOCAL_ONLY");
  if (local_only != nullptr && *local_only != '\0' && strcmp(local_only, "0") != 0) random_node = false;
  return random_node ? RPC_S_OK : RPC_S_UUID_LOCAL_ONLY;
}

// UuidToStringA()
//
// Stores through `text` a new 36-character text of `uuid` (the nil UUID when `uuid` is null): lower-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens.  Release it with RpcStringFreeA.
// Returns RPC_S_OK, RPC_S_OUT_OF_MEMORY (and a null text), or RPC_S_INVALID_ARG for a null `text`.
RPC_STATUS RPC_ENTRY UuidToStringA(const UUID *uuid, RPC_CSTR *text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  static constexpr UUID kNil = {};
  if (uuid == nullptr) uuid = &kNil;
  char *out = static_cast<char *>(malloc(37));
  *text = reinterpret_cast<RPC_CSTR>(out);
  if (out == nullptr) return RPC_S_OUT_OF_MEMORY;
  const uint8_t *d = uuid->Data4;
  snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(uuid->Data1),
           static_cast<unsigned>(uuid->Data2), static_cast<unsigned>(uuid->Data3), d[0], d[1], d[2], d[3],
           d[4], d[5], d[6], d[7]);
  return RPC_S_OK;
}

// RpcStringFreeA()
//
// Releases a text of UuidToStringA and clears the pointer.  A null pointer address gives RPC_S_INVALID_ARG.
RPC_STATUS RPC_ENTRY RpcStringFreeA(RPC_CSTR *text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  free(*text);
  *text = nullptr;
  return RPC_S_OK;
}

}  // extern "C"
