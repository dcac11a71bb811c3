// The cache file's encoder and its strict reader: every length is checked against the bytes that remain, so a
// damaged or hostile file gives CC_FORMAT and never a read outside the buffer or an outsized allocation.
#include "outside/krbcc64/internal/cache_file.h"

#include <string.h>

#include "outside/krbcc64/internal/seal.h"
#include "runtime/memory.h"

namespace krbcc {
namespace {

constexpr char kMagic[8] = {'Q', 'W', 'C', 'C', 'A', 'C', 'H', 'E'};
constexpr uint32_t kKindCache = 1;
constexpr uint32_t kKindCred = 2;
// Where a sealed record's fields begin, counted from its first byte: frame, key id, nonce, tag.
constexpr size_t kSealedFieldsAt = 8 + kKeyIdSize + kNonceSize + 4;

// The CRC-32 tables for eight bytes a step: entries[0] is the classic byte table, entries[k][b] the CRC of
// byte b followed by k zero bytes.
struct CrcTable {
  uint32_t entries[8][256];
  constexpr CrcTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) entries[k][i] = (entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF];
    }
  }
};
constexpr CrcTable kCrcTable;

uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t LoadU64(const uint8_t *p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

void StoreU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads fields in order from a bounded span; the first shortfall makes every later read fail too.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t position() const { return at_; }
  size_t remaining() const { return size_ - at_; }
  bool done() const { return ok_ && at_ == size_; }

  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = LoadU32(data_ + at_);
    at_ += 4;
    return v;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[at_++];
  }
  const uint8_t *Span(size_t length) {
    if (!Need(length)) return nullptr;
    const uint8_t *p = data_ + at_;
    at_ += length;
    return p;
  }
  // A text: no terminator inside, at most `max` bytes.
  const char *Text(size_t max, size_t *length) {
    uint32_t n = U32();
    if (!ok_ || n > max) return Fail();
    const uint8_t *p = Span(n);
    if (p == nullptr || memchr(p, 0, n) != nullptr) return Fail();
    *length = n;
    return reinterpret_cast<const char *>(p);
  }
  bool Data() {
    U32();
    uint32_t n = U32();
    return Span(n) != nullptr || (ok_ && n == 0);
  }
  // A count of following items, each at least `min_item` bytes long.
  uint32_t Count(size_t min_item) {
    uint32_t n = U32();
    if (ok_ && n > remaining() / min_item) Fail();
    return ok_ ? n : 0;
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const char *Fail() {
    ok_ = false;
    return nullptr;
  }

  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The checks of one credential record's fields (after its tag).
bool CheckCredFields(uint32_t tag, const uint8_t *body, size_t size) {
  Reader r(body, size);
  size_t n;
  if (tag == CC_CRED_V5) {
    r.Text(kMaxText, &n);
    r.Text(kMaxText, &n);
    r.Data();
    for (int i = 0; i < 6; ++i) r.U32();
    for (uint32_t i = 0, count = r.Count(8); i < count; ++i) r.Data();
    r.Data();
    r.Data();
    for (uint32_t i = 0, count = r.Count(8); i < count; ++i) r.Data();
    return r.done();
  }
  if (tag == CC_CRED_V4) {
    r.U8();
    for (int i = 0; i < 5; ++i) r.Text(CC_V4_NAME_SIZE - 1, &n);
    r.Span(8);
    for (int i = 0; i < 5; ++i) r.U32();
    uint32_t ticket = r.U32();
    if (ticket > CC_V4_TICKET_MAX) return false;
    r.Span(ticket);
    r.U32();
    return r.done();
  }
  return false;
}

bool AppendData(Bytes *out, const cc_data &item) {
  if (item.length > 0 && item.data == nullptr) return false;
  return out->AppendU32(item.type) && out->AppendU32(item.length) && out->Append(item.data, item.length);
}

// Appends a null-terminated array of data items; *bad is set for an item that cannot be stored.
bool AppendDataList(Bytes *out, cc_data **list, bool *bad) {
  uint32_t count = 0;
  if (list != nullptr) {
    while (list[count] != nullptr) ++count;
  }
  if (!out->AppendU32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i]->length > 0 && list[i]->data == nullptr) {
      *bad = true;
      return false;
    }
    if (!AppendData(out, *list[i])) return false;
  }
  return true;
}

// The bytes a null-terminated array of data items takes in a record: its count and each item.
size_t DataListSize(cc_data **list) {
  size_t size = 4;
  for (cc_data **p = list; p != nullptr && *p != nullptr; ++p) size += 8 + size_t{(*p)->length};
  return size;
}

// The bytes of a Kerberos 5 credential's fields in a record, with the check that follows them, so that the
// record is built in one block.
size_t V5FieldsSize(const cc_creds &c, size_t client, size_t server) {
  return 8 + client + server + 8 + size_t{c.keyblock.length} + 24 + DataListSize(c.addresses) + 16 +
         size_t{c.ticket.length} + size_t{c.second_ticket.length} + DataListSize(c.authdata) + 4;
}

// A terminated text within its fixed array: its length, or -1 when the array holds no terminator.
long FixedTextLength(const char *text, size_t size) {
  const void *end = memchr(text, 0, size);
  return end == nullptr ? -1 : static_cast<const char *>(end) - text;
}

char *CopyText(const char *text, size_t length) {
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool ReadDataInto(Reader &r, cc_data *item) {
  item->type = r.U32();
  item->length = r.U32();
  const uint8_t *bytes = r.Span(item->length);
  item->data = nullptr;
  if (!r.ok()) return false;
  if (item->length == 0) return true;
  item->data = rt_malloc(item->length);
  if (item->data == nullptr) return false;
  memcpy(item->data, bytes, item->length);
  return true;
}

void FreeDataList(cc_data **list) {
  if (list == nullptr) return;
  for (cc_data **p = list; *p != nullptr; ++p) {
    rt_free((*p)->data);
    rt_free(*p);
  }
  rt_free(list);
}

// A new null-terminated array of `count` items (null when empty); false when memory runs out.
bool ReadDataList(Reader &r, cc_data ***out) {
  uint32_t count = r.Count(8);
  *out = nullptr;
  if (!r.ok()) return false;
  if (count == 0) return true;
  cc_data **list = static_cast<cc_data **>(rt_calloc(count + 1u, sizeof(cc_data *)));
  if (list == nullptr) return false;
  *out = list;
  for (uint32_t i = 0; i < count; ++i) {
    list[i] = static_cast<cc_data *>(rt_calloc(1, sizeof(cc_data)));
    if (list[i] == nullptr || !ReadDataInto(r, list[i])) return false;
  }
  return true;
}

bool ReadFixedText(Reader &r, char (&field)[CC_V4_NAME_SIZE]) {
  size_t n = 0;
  const char *text = r.Text(CC_V4_NAME_SIZE - 1, &n);
  if (text == nullptr) return false;
  memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

bool TextEquals(Reader &r, const char *text) {
  size_t n = 0;
  const char *stored = r.Text(kMaxText, &n);
  return stored != nullptr && text != nullptr && strlen(text) == n && memcmp(stored, text, n) == 0;
}

}  // namespace

void Wipe(void *data, size_t size) noexcept {
  memset(data, 0, size);
  // The compiler must assume that the empty statement reads the zeroed memory, so it cannot drop the memset as a
  // store nobody reads; the memset itself stays the library's, which clears many bytes per step.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

Bytes::~Bytes() {
  if (data_ != nullptr) Wipe(data_, capacity_);
  rt_free(data_);
}

bool Bytes::Reserve(size_t size) noexcept {
  if (size <= capacity_) return true;
  // Appends double the block, so that a text built piece by piece is copied a bounded number of times.  A reader
  // that reserves room for what it is about to read gets a block of that size and no larger: the whole block is
  // wiped on release, and untouched pages wiped then would only raise the memory in use.
  size_t capacity = capacity_ == 0 ? 64 : capacity_ > SIZE_MAX / 2 ? size : capacity_ * 2;
  if (capacity < size) capacity = size;
  // A new block and a copy rather than a reallocation, so that the old block is wiped before it goes back.
  void *grown = rt_malloc(capacity);
  if (grown == nullptr) return false;
  if (data_ != nullptr) {
    memcpy(grown, data_, capacity_);
    Wipe(data_, capacity_);
    rt_free(data_);
  }
  data_ = static_cast<uint8_t *>(grown);
  capacity_ = capacity;
  return true;
}

bool Bytes::Append(const void *data, size_t size) noexcept {
  if (size == 0) return Reserve(size_ + 1);
  if (size > SIZE_MAX - size_ - 1 || !Reserve(size_ + size + 1)) return false;
  memcpy(data_ + size_, data, size);
  size_ += size;
  data_[size_] = 0;  // keeps path texts terminated
  return true;
}

bool Bytes::AppendU32(uint32_t value) noexcept {
  uint8_t b[4];
  StoreU32(b, value);
  return Append(b, 4);
}

bool Bytes::AppendU64(uint64_t value) noexcept {
  return AppendU32(static_cast<uint32_t>(value)) && AppendU32(static_cast<uint32_t>(value >> 32));
}

bool Bytes::AppendText(const char *text, size_t size) noexcept {
  return size <= UINT32_MAX && AppendU32(static_cast<uint32_t>(size)) && Append(text, size);
}

bool Bytes::AppendCString(const char *text) noexcept { return Append(text, strlen(text)); }

uint32_t Crc32(const void *data, size_t size, uint32_t crc) noexcept {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const auto &t = kCrcTable.entries;
  crc = ~crc;
  // Eight bytes a step (the bytes are combined in little-endian order whatever the host), then the rest one by
  // one: the same value as the byte-wise loop.
  for (; size >= 8; p += 8, size -= 8) {
    uint32_t low = crc ^ LoadU32(p);
    uint32_t high = LoadU32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++p, --size) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint64_t Hash64(const void *data, size_t size, uint64_t seed) noexcept {
  // FNV-1a with a seed folded in, then a final mix so that nearby inputs spread over all bits.
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

cc_result ParseHeader(const uint8_t *data, size_t size, uint64_t *committed, uint32_t *format) noexcept {
  uint32_t version = size >= kHeaderSize ? LoadU32(data + 8) : 0;
  if (size < kHeaderSize || memcmp(data, kMagic, 8) != 0 || (version != kClearFormat && version != kSealedFormat) ||
      LoadU32(data + 12) != 0 || LoadU32(data + 24) != Crc32(data, 24) || LoadU32(data + 28) != 0) {
    return CC_FORMAT;
  }
  uint64_t length = LoadU64(data + 16);
  if (length < kHeaderSize || length > size) return CC_FORMAT;
  *committed = length;
  if (format != nullptr) *format = version;
  return CC_NOERROR;
}

cc_result ParseCache(const uint8_t *data, size_t size, ParsedCache *out) noexcept {
  *out = ParsedCache();
  uint64_t committed = 0;
  if (ParseHeader(data, size, &committed, &out->format) != CC_NOERROR) return CC_FORMAT;
  out->committed = committed;
  // A file holds the credential records of its own format only.
  const uint32_t cred_kind = out->format == kSealedFormat ? kKindSealedCred : kKindCred;
  size_t end = static_cast<size_t>(committed);
  size_t at = kHeaderSize;
  size_t capacity = 0;
  bool have_cache = false;
  while (at < end) {
    if (end - at < 12) return CC_FORMAT;
    uint32_t kind = LoadU32(data + at);
    uint32_t length = LoadU32(data + at + 4);
    if (length > end - at - 12) return CC_FORMAT;
    const uint8_t *body = data + at + 8;
    if (LoadU32(body + length) != Crc32(data + at, 8u + length)) return CC_FORMAT;
    if (kind == kKindCache) {
      if (have_cache) return CC_FORMAT;
      Reader r(body, length);
      out->cred_version = static_cast<int32_t>(r.U32());
      out->name = r.Text(kMaxText, &out->name_length);
      out->principal = r.Text(kMaxText, &out->principal_length);
      if (!r.done()) return CC_FORMAT;
      have_cache = true;
    } else if (kind == cred_kind && have_cache) {
      // A sealed record's fields are checked once it is opened.
      bool sealed = kind == kKindSealedCred;
      if (length < (sealed ? kSealOverhead + 4 : 4)) return CC_FORMAT;
      uint32_t tag = sealed ? 0 : LoadU32(body);
      if (!sealed && !CheckCredFields(tag, body + 4, length - 4u)) return CC_FORMAT;
      if (out->count == capacity) {
        size_t grown = capacity == 0 ? 16 : capacity * 2;
        void *p = rt_realloc(out->creds, grown * sizeof(CredRef));
        if (p == nullptr) return CC_NOMEM;
        out->creds = static_cast<CredRef *>(p);
        capacity = grown;
      }
      out->creds[out->count++] = sealed ? CredRef{0, at + kSealedFieldsAt, length - kSealOverhead - 4, true}
                                        : CredRef{tag, at + 12, length - 4u, false};
      if (sealed) ++out->unopened;
    } else {
      return CC_FORMAT;
    }
    at += 12u + length;
  }
  return have_cache ? CC_NOERROR : CC_FORMAT;
}

void FreeParsed(ParsedCache *parsed) noexcept {
  rt_free(parsed->creds);
  *parsed = ParsedCache();
}

cc_result OpenSealedCreds(uint8_t *data, ParsedCache *parsed, const RecordKey &key, bool *other_key) noexcept {
  *other_key = false;
  for (size_t i = 0; i < parsed->count && parsed->unopened > 0; ++i) {
    CredRef &cred = parsed->creds[i];
    if (!cred.sealed || cred.tag != 0) continue;
    uint8_t *body = data + cred.offset - kSealedFieldsAt + 8;
    cc_result result = OpenSealedBody(key, body, cred.length + 4 + kSealOverhead, other_key);
    if (result != CC_NOERROR) return result;
    uint32_t tag = LoadU32(data + cred.offset - 4);
    // Opened, a record must hold a credential as a clear one does; a tag of 0 would read as not yet opened.
    if (tag == 0 || !CheckCredFields(tag, data + cred.offset, cred.length)) return CC_FORMAT;
    cred.tag = tag;
    --parsed->unopened;
  }
  return CC_NOERROR;
}

void SetCommitted(uint8_t *header, uint64_t committed) noexcept {
  StoreU32(header + 16, static_cast<uint32_t>(committed));
  StoreU32(header + 20, static_cast<uint32_t>(committed >> 32));
  StoreU32(header + 24, Crc32(header, 24));
}

bool EncodeNewCache(const char *name, size_t name_length, const char *principal, size_t principal_length,
                    int32_t cred_version, Bytes *out, uint32_t format) noexcept {
  out->Clear();
  uint8_t header[kHeaderSize] = {};
  memcpy(header, kMagic, 8);
  StoreU32(header + 8, format);
  if (!out->Append(header, sizeof header)) return false;
  size_t start = out->size();
  if (!out->AppendU32(kKindCache) || !out->AppendU32(0) || !out->AppendU32(static_cast<uint32_t>(cred_version)) ||
      !out->AppendText(name, name_length) || !out->AppendText(principal, principal_length)) {
    return false;
  }
  StoreU32(out->data() + start + 4, static_cast<uint32_t>(out->size() - start - 8));
  if (!out->AppendU32(Crc32(out->data() + start, out->size() - start))) return false;
  SetCommitted(out->data(), out->size());
  return true;
}

cc_result EncodeCredRecord(const cred_union &creds, Bytes *out) noexcept {
  size_t start = out->size();
  bool bad = false;
  bool ok = out->AppendU32(kKindCred) && out->AppendU32(0) && out->AppendU32(static_cast<uint32_t>(creds.cred_type));
  if (creds.cred_type == CC_CRED_V5) {
    const cc_creds *c = creds.cred.pV5Cred;
    if (c == nullptr || c->client == nullptr || c->server == nullptr) return CC_BAD_PARM;
    size_t client = strlen(c->client), server = strlen(c->server);
    if (client > kMaxText || server > kMaxText) return CC_BAD_PARM;
    bad = (c->keyblock.length > 0 && c->keyblock.data == nullptr) ||
          (c->ticket.length > 0 && c->ticket.data == nullptr) ||
          (c->second_ticket.length > 0 && c->second_ticket.data == nullptr);
    if (bad) return CC_BAD_PARM;
    // Only a hint: the appends below grow the block themselves should it fail.
    if (ok) out->Reserve(out->size() + V5FieldsSize(*c, client, server) + 1);
    ok = ok && out->AppendText(c->client, client) && out->AppendText(c->server, server) &&
         AppendData(out, c->keyblock) && out->AppendU32(static_cast<uint32_t>(c->authtime)) &&
         out->AppendU32(static_cast<uint32_t>(c->starttime)) && out->AppendU32(static_cast<uint32_t>(c->endtime)) &&
         out->AppendU32(static_cast<uint32_t>(c->renew_till)) && out->AppendU32(c->is_skey) &&
         out->AppendU32(c->ticket_flags) && AppendDataList(out, c->addresses, &bad) && AppendData(out, c->ticket) &&
         AppendData(out, c->second_ticket) && AppendDataList(out, c->authdata, &bad);
  } else if (creds.cred_type == CC_CRED_V4) {
    const V4Cred_type *c = creds.cred.pV4Cred;
    if (c == nullptr || c->ticket_sz < 0 || c->ticket_sz > CC_V4_TICKET_MAX) return CC_BAD_PARM;
    const char *texts[5] = {c->principal, c->principal_instance, c->service, c->service_instance, c->realm};
    ok = ok && out->Append(&c->kversion, 1);
    for (const char *text : texts) {
      long n = FixedTextLength(text, CC_V4_NAME_SIZE);
      if (n < 0) return CC_BAD_PARM;
      ok = ok && out->AppendText(text, static_cast<size_t>(n));
    }
    ok = ok && out->Append(c->session_key, 8) && out->AppendU32(static_cast<uint32_t>(c->kvno)) &&
         out->AppendU32(static_cast<uint32_t>(c->str_to_key)) &&
         out->AppendU32(static_cast<uint32_t>(c->issue_date)) && out->AppendU32(static_cast<uint32_t>(c->lifetime)) &&
         out->AppendU32(c->address) && out->AppendU32(static_cast<uint32_t>(c->ticket_sz)) &&
         out->Append(c->ticket, static_cast<size_t>(c->ticket_sz)) && out->AppendU32(c->oops);
  } else {
    return CC_BAD_PARM;
  }
  if (bad) {
    out->Resize(start);
    return CC_BAD_PARM;
  }
  if (!ok) {
    out->Resize(start);
    return CC_NOMEM;
  }
  size_t body = out->size() - start - 8;
  if (body > UINT32_MAX - 16) {
    out->Resize(start);
    return CC_BAD_PARM;
  }
  StoreU32(out->data() + start + 4, static_cast<uint32_t>(body));
  if (!out->AppendU32(Crc32(out->data() + start, out->size() - start))) {
    out->Resize(start);
    return CC_NOMEM;
  }
  return CC_NOERROR;
}

cc_result AppendSealedCred(const uint8_t *file, const CredRef &cred, const RecordKey &key, Bytes *out) noexcept {
  if (cred.tag == 0) return CC_FORMAT;
  // The tag lies just before the fields, in a clear record and in an opened one alike.
  cc_result result = SealCredFields(key, file + cred.offset - 4, cred.length + 4, out);
  return result == CC_BAD_PARM ? CC_FORMAT : result;
}

cc_result EncodeSealedFile(const uint8_t *file, const ParsedCache &parsed, const RecordKey &key,
                           const cred_union *drop, size_t *dropped, Bytes *out) noexcept {
  if (dropped != nullptr) *dropped = 0;
  if (!EncodeNewCache(parsed.name, parsed.name_length, parsed.principal, parsed.principal_length,
                      parsed.cred_version, out)) {
    return CC_NOMEM;
  }
  for (size_t i = 0; i < parsed.count; ++i) {
    if (drop != nullptr && CredMatches(file, parsed.creds[i], *drop)) {
      ++*dropped;
      continue;
    }
    cc_result result = AppendSealedCred(file, parsed.creds[i], key, out);
    if (result != CC_NOERROR) return result;
  }
  SetCommitted(out->data(), out->size());
  return CC_NOERROR;
}

cc_result DecodeCred(const uint8_t *file, const CredRef &cred, cred_union **out) noexcept {
  *out = nullptr;
  cred_union *u = static_cast<cred_union *>(rt_calloc(1, sizeof(cred_union)));
  if (u == nullptr) return CC_NOMEM;
  u->cred_type = static_cast<cc_int32>(cred.tag);
  Reader r(file + cred.offset, cred.length);
  bool ok = false;
  if (cred.tag == CC_CRED_V5) {
    cc_creds *c = static_cast<cc_creds *>(rt_calloc(1, sizeof(cc_creds)));
    u->cred.pV5Cred = c;
    if (c != nullptr) {
      size_t n = 0;
      const char *client = r.Text(kMaxText, &n);
      c->client = client != nullptr ? CopyText(client, n) : nullptr;
      const char *server = r.Text(kMaxText, &n);
      c->server = server != nullptr && c->client != nullptr ? CopyText(server, n) : nullptr;
      ok = c->server != nullptr && ReadDataInto(r, &c->keyblock);
      if (ok) {
        c->authtime = static_cast<cc_time_t>(r.U32());
        c->starttime = static_cast<cc_time_t>(r.U32());
        c->endtime = static_cast<cc_time_t>(r.U32());
        c->renew_till = static_cast<cc_time_t>(r.U32());
        c->is_skey = r.U32();
        c->ticket_flags = r.U32();
        ok = ReadDataList(r, &c->addresses) && ReadDataInto(r, &c->ticket) && ReadDataInto(r, &c->second_ticket) &&
             ReadDataList(r, &c->authdata) && r.done();
      }
    }
  } else if (cred.tag == CC_CRED_V4) {
    V4Cred_type *c = static_cast<V4Cred_type *>(rt_calloc(1, sizeof(V4Cred_type)));
    u->cred.pV4Cred = c;
    if (c != nullptr) {
      c->kversion = r.U8();
      ok = ReadFixedText(r, c->principal) && ReadFixedText(r, c->principal_instance) &&
           ReadFixedText(r, c->service) && ReadFixedText(r, c->service_instance) && ReadFixedText(r, c->realm);
      const uint8_t *key = r.Span(8);
      if (ok && key != nullptr) memcpy(c->session_key, key, 8);
      c->kvno = static_cast<cc_int32>(r.U32());
      c->str_to_key = static_cast<cc_int32>(r.U32());
      c->issue_date = static_cast<cc_int32>(r.U32());
      c->lifetime = static_cast<cc_int32>(r.U32());
      c->address = r.U32();
      uint32_t ticket = r.U32();
      const uint8_t *bytes = ticket <= CC_V4_TICKET_MAX ? r.Span(ticket) : nullptr;
      if (bytes != nullptr || (ticket == 0 && r.ok())) {
        if (ticket > 0) memcpy(c->ticket, bytes, ticket);
        c->ticket_sz = static_cast<cc_int32>(ticket);
      } else {
        ok = false;
      }
      c->oops = r.U32();
      ok = ok && r.done();
    }
  }
  if (!ok) {
    bool format = !r.ok() || (cred.tag != CC_CRED_V5 && cred.tag != CC_CRED_V4);
    FreeCredUnion(u);
    return format ? CC_FORMAT : CC_NOMEM;
  }
  *out = u;
  return CC_NOERROR;
}

void FreeCredUnion(cred_union *creds) noexcept {
  if (creds == nullptr) return;
  if (creds->cred_type == CC_CRED_V5 && creds->cred.pV5Cred != nullptr) {
    cc_creds *c = creds->cred.pV5Cred;
    rt_free(c->client);
    rt_free(c->server);
    if (c->keyblock.data != nullptr) Wipe(c->keyblock.data, c->keyblock.length);
    rt_free(c->keyblock.data);
    FreeDataList(c->addresses);
    rt_free(c->ticket.data);
    rt_free(c->second_ticket.data);
    FreeDataList(c->authdata);
    rt_free(c);
  } else if (creds->cred_type == CC_CRED_V4) {
    if (creds->cred.pV4Cred != nullptr) Wipe(creds->cred.pV4Cred, sizeof(V4Cred_type));
    rt_free(creds->cred.pV4Cred);
  }
  rt_free(creds);
}

bool CredMatches(const uint8_t *file, const CredRef &cred, const cred_union &creds) noexcept {
  if (static_cast<cc_int32>(cred.tag) != creds.cred_type) return false;
  Reader r(file + cred.offset, cred.length);
  if (cred.tag == CC_CRED_V5) {
    const cc_creds *c = creds.cred.pV5Cred;
    return TextEquals(r, c->client) && TextEquals(r, c->server);
  }
  const V4Cred_type *c = creds.cred.pV4Cred;
  r.U8();
  return TextEquals(r, c->principal) && TextEquals(r, c->principal_instance) && TextEquals(r, c->service) &&
         TextEquals(r, c->service_instance) && TextEquals(r, c->realm);
}

}  // namespace krbcc
