// The library's seven message tables and their registration into a caller's table list.
#include <stdint.h>

#include "contracts/error_table.h"
#include "contracts/quenwick.h"
#include "outside/quenwick/internal/context.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

// The base of a table: its four-character name, six bits a character, above the eight bits of the index.
constexpr int32_t TableBase(const char (&name)[5]) {
  // Position in this string defines the code: reordering or inserting a character changes the base
  // of every table whose name uses a later one. Capitals come first, then small letters, digits
  // and the underscore.
  constexpr const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  // Unsigned arithmetic lets the final shift reach the top bit without signed overflow inside a
  // constant expression.
  uint32_t value = 0;
  // The char[5] parameter accepts a literal of exactly four characters plus its terminator, so a
  // shorter or longer name does not compile and this loop never reads the terminator of such a
  // literal.
  for (int i = 0; i < 4; ++i) {
    // Stays 0 for a character outside the alphabet; the real characters get 1 to 63, so each one
    // fits in six bits.
    uint32_t group = 0;
    // The bound of 63 leaves out the string's terminating zero. The characters are distinct, so at
    // most one matches and no early exit is needed.
    for (uint32_t j = 0; j < 63; ++j) {
      if (kAlphabet[j] == name[i]) group = j + 1;
    }
    // The first character ends up in the highest bits. For "krb5" the groups are 37, 44, 28 and
    // 58, which pack to 0x96C73A.
    value = (value << 6) | group;
  }
  // Four groups fill 24 bits and the shift clears the low eight for the message index, so "krb5"
  // gives 0x96C73A00. A first character with group 32 or more sets the sign bit; here that base is
  // -1765328384 as a signed number.
  return static_cast<int32_t>(value << 8);
}

// Fills the unassigned protocol slots, such as 30 and 53 to 59, so that later messages keep their
// index and a lookup of such a code returns this text instead of a null pointer.
constexpr const char *kReservedProtocol = "Reserved Kerberos protocol error code";

// The Kerberos 5 table: protocol errors reported by a KDC (0-127), then errors of the library (128-255).
constexpr const char *kTktcoreMessages[256] = {
    /* 0 */ "No error",
    "Client's entry in the database has expired",
    "Server's entry in the database has expired",
    "Requested protocol version is not supported",
    "Client's key is encrypted in an old master key",
    "Server's key is encrypted in an old master key",
    "Client not found in the Kerberos database",
    "Server not found in the Kerberos database",
    /* 8 */ "Principal has several entries in the Kerberos database",
    "Client or server has no key",
    "Ticket may not be postdated",
    "Requested lifetime is negative or too short",
    "KDC policy refuses the request",
    "KDC cannot grant the requested option",
    "KDC does not support the encryption type",
    "KDC does not support the checksum type",
    /* 16 */ "KDC does not support the pre-authentication type",
    "KDC does not support the transited encoding",
    "Client's credentials have been revoked",
    "Credentials for the server have been revoked",
    "Ticket-granting ticket has been revoked",
    "Client is not yet valid; try again later",
    "Server is not yet valid; try again later",
    "Password has expired",
    /* 24 */ "Pre-authentication failed",
    "Additional pre-authentication is required",
    "Requested server and ticket do not match",
    "Server principal is valid for user-to-user only",
    "KDC policy refuses the transited path",
    "A service needed to process the request is not available",
    kReservedProtocol,
    "Integrity check on decrypted field failed",
    /* 32 */ "Ticket has expired",
    "Ticket is not yet valid",
    "Request is a replay",
    "The ticket is not for this service",
    "Ticket and authenticator do not match",
    "Clock skew is too great",
    "Network address is incorrect",
    "Protocol version does not match",
    /* 40 */ "Message type is invalid",
    "Message stream was modified",
    "Message is out of order",
    "Cross-realm ticket is not allowed",
    "Key version is not available",
    "Service key is not available",
    "Mutual authentication failed",
    "Message direction is incorrect",
    /* 48 */ "An alternative authentication method is required",
    "Sequence number in the message is incorrect",
    "Checksum type in the message is not appropriate",
    "Policy refuses the transited path",
    "Response is too big for UDP; retry over TCP",
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 56 */ kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    "Generic error; see the error text",
    "Field is too long for this implementation",
    "Client is not trusted",
    "KDC is not trusted",
    /* 64 */ "Signature is invalid",
    "Key parameters were not accepted",
    "Certificate does not match",
    "No ticket-granting ticket is available for user-to-user authentication",
    "Realm is not local to the KDC",
    "User-to-user authentication is required",
    "Certificate cannot be verified",
    "Certificate is invalid",
    /* 72 */ "Certificate has been revoked",
    "Revocation status of the certificate is unknown",
    "Revocation status of the certificate is unavailable",
    "Client name does not match the certificate",
    "KDC name does not match the certificate",
    "Key purpose of the certificate is inconsistent",
    "Digest algorithm of the certificate is not accepted",
    "A checksum must be included",
    /* 80 */ "Digest algorithm of the signed data is not accepted",
    "Public key encryption is not supported",
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 88 */ kReservedProtocol,
    kReservedProtocol,
    "Pre-authentication has expired",
    "More pre-authentication data is required",
    kReservedProtocol,
    "A critical option of the armored request is not known",
    kReservedProtocol,
    kReservedProtocol,
    /* 96 */ kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 104 */ kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 112 */ kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 120 */ kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    kReservedProtocol,
    /* 128 */ "Kerberos library failure without further detail",
    "File lock mode flag is invalid",
    "Password cannot be read",
    "Passwords do not match",
    "Password entry was interrupted",
    "Principal name contains a character that is not allowed",
    "Principal name is malformed",
    "Kerberos configuration file cannot be opened or read",
    /* 136 */ "Kerberos configuration file has an improper format",
    "Not enough room to return the complete information",
    "Message type given for encoding is invalid",
    "Credential cache name is malformed",
    "Unknown credential cache type",
    "Matching credential not found",
    "End of credential cache reached",
    "Request did not supply a ticket",
    /* 144 */ "Principal in the request is wrong",
    "Ticket has an invalid flag set",
    "Requested principal and ticket do not match",
    "KDC reply does not match the request",
    "Clock skew is too great in the KDC reply",
    "Client and server realms differ in the initial ticket request",
    "Program does not support the encryption type",
    "Program does not support the key type",
    /* 152 */ "Requested encryption type is not used in the message",
    "Program does not support the checksum type",
    "No KDC can be found for the requested realm",
    "Kerberos service is unknown",
    "No KDC can be reached for the requested realm",
    "No local account name is known for the principal",
    "Mutual authentication failed",
    "Replay cache type is already registered",
    /* 160 */ "Out of memory in the replay cache code",
    "Replay cache type is unknown",
    "Replay cache failed for an unknown reason",
    "Message is a replay",
    "Replay cache input/output failed",
    "Replay cache type cannot keep entries across restarts",
    "Replay cache name is malformed",
    "Replay cache ended unexpectedly",
    /* 168 */ "Out of memory in the replay cache input/output code",
    "Permission denied in the replay cache code",
    "Replay cache file input/output failed",
    "Replay cache file failed for an unknown reason",
    "Not enough system space to keep replay information",
    "Realm translation file cannot be opened",
    "Realm translation file has an improper format",
    "Local name database cannot be opened",
    /* 176 */ "No entry for the principal in the local name database",
    "Local name database entry has an improper format",
    "Key table name is malformed",
    "Key table type is unknown",
    "Key table entry not found",
    "End of key table reached",
    "Key table does not support writing",
    "Key table input/output failed",
    /* 184 */ "Key table type is already registered",
    "Out of memory in the key table code",
    "Permission denied in the key table code",
    "Key table has an unsupported format version",
    "Key table ended unexpectedly",
    "Key table entry is malformed",
    "Key table file cannot be opened",
    "Key table is locked by another program",
    /* 192 */ "Credential cache type is already registered",
    "Credential cache input/output failed",
    "Credential cache permissions are wrong",
    "No credential cache found",
    "Internal credential cache error",
    "Writing to the credential cache failed",
    "Out of memory in the credential cache code",
    "Credential cache has a bad format",
    /* 200 */ "Credential cache changed during the operation",
    "Invalid encryption type was given",
    "Invalid checksum type was given",
    "Invalid key type was given",
    "Principal name is not in the expected form",
    "Address type is not supported",
    "Random source cannot be opened",
    "Message has no sequence number",
    /* 208 */ "Message has an incorrect sequence number",
    "Ticket is not valid for this host",
    "Server principal has no key of the required type",
    "No default ticket-granting ticket realm is known",
    "Key version number of the reply is unknown",
    "Encryption key cannot be derived",
    "Configured lifetime is not valid",
    "Key table has no keys for the service",
    /* 216 */ "Password cannot be changed now",
    "Password change was rejected by the server",
    "Password is too weak",
    "Password change protocol error",
    "Credential is not forwardable",
    "Credential cannot be renewed",
    "Renewal period has ended",
    "Host name cannot be turned into a principal name",
    /* 224 */ "Host realm cannot be determined",
    "Server rejected the authentication type",
    "Authentication context is not valid for this call",
    "Ticket holds no authorization data of the requested type",
    "Configuration names no default realm",
    "Principal name is not in the local realm",
    "Realm name is too long",
    "Time-of-day clock cannot be read",
    /* 232 */ "Clock offset to the KDC cannot be applied",
    "Credential has no session key",
    "Ticket was issued for a different client",
    "Delegated credentials are not accepted",
    "Credential cache holds no ticket-granting ticket",
    "Credential lifetime has not started yet",
    "Request has too many pre-authentication elements",
    "Pre-authentication element is malformed",
    /* 240 */ "Encrypted data is too short",
    "Encrypted data has an invalid length",
    "Decryption of the data failed",
    "Encryption of the data failed",
    "Checksum does not match the data",
    "Checksum cannot be computed",
    "Address list is malformed",
    "Credential cache does not support this operation",
    /* 248 */ "Cache-type plug-in returned data it cannot handle",
    "A cache-type plug-in module was skipped",
    "Principal name is too long",
    "Library was given a value outside its range",
    "Library call is not supported by this build",
    "Library state does not allow this call",
    "Internal library error",
    "Kerberos library error of unknown cause",
};
// 256 entries use up the whole eight-bit index: the codes run from the base to base + 255, and one
// more entry would run into the range of the next packed name.
static_assert(sizeof(kTktcoreMessages) / sizeof(kTktcoreMessages[0]) == 256);

// The index of a message is its offset from the table's base, so the order is part of the error
// codes: new messages belong at the end. The bound is left to the compiler, and MakeTable picks up
// the resulting count, here 14, giving offsets 0 to 13.
constexpr const char *kDercodecMessages[] = {
    "DER data ended before the value was complete",
    "DER value is longer than the data that holds it",
    "DER tag is not the one the type requires",
    "DER length is not in its shortest form",
    "DER integer does not fit the receiving type",
    "DER data has bytes after the last value",
    "DER values are nested too deeply",
    "DER string holds a character outside its alphabet",
    "DER time value is malformed",
    "Out of memory while encoding or decoding DER data",
    "Buffer is too small for the encoded DER data",
    "DER set elements are not in canonical order",
    "DER choice has no alternative of that tag",
    "Required DER field is missing",
};
// Seven messages, so offsets 0 to 6 have a text and offset 7 is already out of range for
// TableMessage.
constexpr const char *kStrprepMessages[] = {
    "String holds a prohibited character",
    "String holds an unassigned code point",
    "String breaks the bidirectional text rules",
    "String becomes too long when mapped",
    "String is not valid UTF-8",
    "String cannot be normalized",
    "String is empty after preparation",
};
// The nine entries describe version 4 failures and have a base of their own, so "ticket has
// expired" here has a different code from entry 32 of the Kerberos 5 table.
constexpr const char *kTktoldMessages[] = {
    "Version 4 ticket has expired",
    "Version 4 principal is unknown",
    "Version 4 ticket file not found",
    "Version 4 key version does not match",
    "Version 4 support is not available",
    "Version 4 ticket is for a different address",
    "Version 4 message is malformed",
    "Version 4 password is incorrect",
    "Version 4 request was refused by the server",
};
// Inserting a line in the middle would shift the code of each message after it, while codes
// already compiled into callers would keep the old numbers.
constexpr const char *kTktconvMessages[] = {
    "Ticket cannot be converted to the version 4 form",
    "Credential holds no version 5 ticket",
    "Ticket lifetime does not fit the version 4 form",
    "Realm name is too long for the version 4 form",
    "Principal name is too long for the version 4 form",
    "Key type cannot be carried in the version 4 form",
    "Conversion service is not available",
};
// These texts belong to codes above this table's own base, not to small system-style numbers: "Out
// of memory" here is offset 0 from the base, whereas the plain value 12 matches no table in
// TableMessage.
constexpr const char *kBasecoreMessages[] = {
    "Out of memory",
    "Invalid argument",
    "Operation not permitted",
    "File not found",
    "Input/output error",
    "Value out of range",
    "Operation timed out",
    "Resource is busy",
    "Text cannot be converted to the needed character set",
    "Buffer is too small",
    "Operation is not supported on this system",
};
// Some texts resemble entries of the Kerberos 5 table, such as the one for a revoked certificate,
// but the two stay distinct codes because the bases differ.
constexpr const char *kCertlibMessages[] = {
    "Certificate cannot be parsed",
    "Certificate has expired",
    "Certificate is not yet valid",
    "Certificate signature is invalid",
    "Issuer certificate not found",
    "Certificate has been revoked",
    "Certificate chain is too long",
    "Private key does not match the certificate",
    "Key usage of the certificate forbids this operation",
    "Certificate store cannot be opened",
    "No certificate matches the request",
};

// Taking the array by reference keeps its length in the type, so N follows the initializer list
// and the count cannot drift from the messages.
template <size_t N>
constexpr error_table MakeTable(const char *const (&messages)[N], const char (&name)[5]) {
  // The initializers go by position: message array, base, count. Only the array's address is
  // stored, and AddTable later relies on that address to recognize the table.
  return error_table{messages, TableBase(name), static_cast<int32_t>(N)};
}

// The four-character name fixes the numeric value of every code in the table, so changing it
// breaks callers that compare against the old values.
constexpr error_table kTktcore = MakeTable(kTktcoreMessages, "krb5");
// "qder" packs to groups 43, 30, 31 and 44, giving the base 0xADE7EC00; its last message is at
// 0xADE7EC0D.
constexpr error_table kDercodec = MakeTable(kDercodecMessages, "qder");
constexpr error_table kStrprep = MakeTable(kStrprepMessages, "qstp");
// This name and the next share their first two characters and part at the third, which is enough
// to separate the bases: 0xAE5BB900 here and 0xAE577000 for "qkcv".
constexpr error_table kTktold = MakeTable(kTktoldMessages, "qkt4");
constexpr error_table kTktconv = MakeTable(kTktconvMessages, "qkcv");
constexpr error_table kBasecore = MakeTable(kBasecoreMessages, "qbas");
constexpr error_table kCertlib = MakeTable(kCertlibMessages, "qcrt");

// Pins the packing at compile time: a change to the alphabet, the shifts or the name that moves
// the Kerberos 5 codes stops the build.
static_assert(kTktcore.base == static_cast<int32_t>(0x96C73A00u) && kTktcore.count == 256);
// Index 0x8B is 139, the malformed credential cache name, and 0xC3 is 195, no credential cache
// found. A null entry at either place stops the build.
static_assert(kTktcoreMessages[0x8B] != nullptr && kTktcoreMessages[0xC3] != nullptr);

// TableMessage searches just these tables, so a new one must be listed here to have its codes
// resolved; its registration function does not add it. The ranges do not overlap, so the order
// affects the search time and not the result.
constexpr const error_table *kAllTables[] = {&kTktcore, &kDercodec, &kStrprep, &kTktold,
                                             &kTktconv, &kBasecore, &kCertlib};

// Adds `table` at the end of the list unless a node already carries its messages: one block holds the node
// and its own copy of the table record, so the list's owner releases both with one free.
void AddTable(et_list **list, const error_table &table) noexcept {
  // A null list pointer is accepted and does nothing. A pointer to a null head is different: it is
  // an empty list and receives its first node.
  if (list == nullptr) return;
  // Holds the address of the pointer to fill in rather than a node, so an empty list and the end
  // of a longer one need no separate cases. The walk and the append take no lock, so callers
  // sharing a list must serialize their calls.
  et_list **link = list;
  for (; *link != nullptr; link = &(*link)->next) {
    // Compares the address of the message array, since each node points to its own copy of the
    // record and the record addresses would never match. Nodes without a table are stepped over.
    if ((*link)->table != nullptr && (*link)->table->messages == table.messages) return;
  }
  // The node must stay the first member: its address is then the address of the whole allocation,
  // which is what lets a free of the node release the record too.
  struct Block {
    et_list node;
    error_table table;
  };
  Block *block = static_cast<Block *>(rt_malloc(sizeof(Block)));
  // Without memory the list stays as it was, and the void return gives the caller no sign of it.
  if (block == nullptr) return;
  // A shallow copy: the messages pointer still refers to the library's static array, which must
  // not be freed with the node.
  block->table = table;
  // The fresh block is not cleared, so the end marker has to be set before the node is linked, or
  // the next walk would run past it.
  block->node.next = nullptr;
  // Points into the same block, so a node must not be copied elsewhere and its original freed: the
  // copy would keep a pointer into released memory.
  block->node.table = &block->table;
  *link = &block->node;
}

}  // namespace

// Turns a code into its text by finding the table whose range holds it. 0x96C73A8B lies 139 above
// the Kerberos 5 base and gives "Credential cache name is malformed". The result is a static
// string that the caller must not free.
const char *TableMessage(krb5_error_code code) {
  for (const error_table *table : kAllTables) {
    // Widened to 64 bits because the bases are negative: 2147483647 minus -1765328384 is
    // 3912812031, which does not fit in 32 bits.
    int64_t index = static_cast<int64_t>(code) - table->base;
    // Both bounds are needed: a code below the base gives a negative index, and one past the last
    // message would read beyond the array. The count is the table's own, so unused offsets of a
    // short table fall through.
    if (index >= 0 && index < table->count) return table->messages[index];
  }
  // Reached by codes outside all the tables, including 0 and small values such as 12 and 22, so
  // callers must handle null. The "No error" text belongs to the Kerberos 5 base itself, not to
  // code 0.
  return nullptr;
}

}  // namespace quenwick

extern "C" {

// Like the other registration functions, it may be called repeatedly on one list, since AddTable
// skips a table already there. `*list` must be null or a valid list before the first call.
void initialize_dercodec_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kDercodec);
}
void initialize_strprep_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kStrprep);
}
// Registers the Kerberos 5 table for callers that look up messages through their own list;
// TableMessage works without any registration.
void initialize_tktcore_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kTktcore);
}
void initialize_tktold_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kTktold);
}
// Tables are appended, so the order of the calls decides the order of the nodes, and nodes already
// in the list keep their place.
void initialize_tktconv_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kTktconv);
}
void initialize_basecore_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kBasecore);
}
// Adds only this table: a caller that wants all seven in its list has to call each registration
// function.
void initialize_certlib_error_table_r(struct et_list **list) noexcept {
  quenwick::AddTable(list, quenwick::kCertlib);
}

}  // extern "C"
