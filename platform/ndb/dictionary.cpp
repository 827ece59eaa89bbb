// Database dictionaries: the text form of a definition and its parsed form.
#include "platform/ndb/dictionary.h"

#include <cstring>
#include <sstream>

namespace ndb {

namespace {

// Turns the text of a database definition into numbered records, fields and sets, and derives from
// it what the storage code compares and sorts by. parse_dictionary reads line by line, with small
// helpers checking the words, numbers, types and names. Sets are held back until the whole text is
// read, since a set line may name a record that comes later. Constants must follow the order of
// the lines, which lets the lookups turn a constant into a vector index by subtraction. encode_key
// gives field values bytes whose plain byte order is the key order.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Takes decimal digits only: no sign, space or prefix. The limit of nine digits keeps v at
// 999999999 or less, which fits even a 32-bit long. On failure *out is left alone.
bool parse_int(const std::string& s, long lo, long hi, long* out) {
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits "u16[4]" into base "u16" and count "4", giving count 4 and size 2 * 4 = 8. Without
// brackets the count is 1, but char must have them, so "char" fails and "char[1]" passes. Failure
// leaves *f as it was.
bool parse_type(const std::string& s, Field* f) {
  static const struct { const char* name; FieldKind kind; int size; } kinds[] = {
      {"u8", FieldKind::U8, 1},   {"i8", FieldKind::I8, 1},   {"u16", FieldKind::U16, 2},
      {"i16", FieldKind::I16, 2}, {"u32", FieldKind::U32, 4}, {"i32", FieldKind::I32, 4},
      {"f32", FieldKind::F32, 4}, {"char", FieldKind::Char, 1},
  };
  std::string base = s, count;
  size_t lb = s.find('[');
  if (lb != std::string::npos) {
    if (s.back() != ']') return false;
    base = s.substr(0, lb);
    // Drops both brackets: "char[20]" has size 8 and lb 4, so 8 - 4 - 2 = 2 characters are kept.
    count = s.substr(lb + 1, s.size() - lb - 2);
  }
  for (const auto& k : kinds) {
    if (base != k.name) continue;
    long n = 1;
    if (!count.empty() && !parse_int(count, 1, 65535, &n)) return false;
    if (lb != std::string::npos && count.empty()) return false;
    if (k.kind == FieldKind::Char && lb == std::string::npos) return false;
    f->kind = k.kind;
    f->count = static_cast<int>(n);
    f->size = k.size * static_cast<int>(n);
    return true;
  }
  return false;
}

// Allows a bare name without any directory part, because it is later joined to a directory. Bytes
// from 0x80 up pass, so UTF-8 names are possible.
bool valid_file_name(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (unsigned char c : s)
    if (c < 0x21 || c == 0x7f || c == '/' || c == '\\') return false;
  return s != "." && s != "..";
}

const char* kind_name(FieldKind k) {
  switch (k) {
    case FieldKind::U8: return "u8";
    case FieldKind::I8: return "i8";
    case FieldKind::U16: return "u16";
    case FieldKind::I16: return "i16";
    case FieldKind::U32: return "u32";
    case FieldKind::I32: return "i32";
    case FieldKind::F32: return "f32";
    case FieldKind::Char: return "char";
  }
  return "?";
}

}  // namespace

bool valid_identifier(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(alpha || (digit && i > 0))) return false;
  }
  return true;
}

// Relies on parse_dictionary accepting record constants in the order 10000, 10001, ...: 10002
// gives index 2. The pointer leads into the vector and is good only while records is not changed.
const Record* Dictionary::record(int32_t constant) const {
  int32_t i = constant - 10000;
  if (i < 0 || i >= static_cast<int32_t>(records.size())) return nullptr;
  return &records[i];
}

// A field constant is 1000 x record index + position: 2003 means record 10002, fields[3]. Negative
// values are turned away first, since -5 / 1000 is 0 and would pick record 10000.
const Field* Dictionary::field(int32_t constant) const {
  if (constant < 0) return nullptr;
  const Record* r = record(10000 + constant / 1000);
  if (!r) return nullptr;
  size_t pos = static_cast<size_t>(constant % 1000);
  return pos < r->fields.size() ? &r->fields[pos] : nullptr;
}

const Set* Dictionary::set(int32_t constant) const {
  int32_t i = constant - 20000;
  if (i < 0 || i >= static_cast<int32_t>(sets.size())) return nullptr;
  return &sets[i];
}

// Leaves out the names of records, fields and sets, so renaming them keeps the string, while
// another kind, count, key flag or constant changes it. prepare_files stores it in the data file
// and refuses a file whose string differs, so a change to this format shuts out existing files.
std::string Dictionary::fingerprint() const {
  std::ostringstream o;
  o << "db " << name << ";";
  for (const Record& r : records) {
    o << "r " << r.constant << (r.stamped ? " s" : "") << (r.system ? " y" : "") << ":";
    for (const Field& f : r.fields)
      o << kind_name(f.kind) << "[" << f.count << "]" << static_cast<int>(f.key) << ",";
    o << ";";
  }
  for (const Set& s : sets)
    o << "s " << s.constant << " " << s.owner << " " << s.member << " "
      << static_cast<int>(s.order) << " " << s.order_field << ";";
  return o.str();
}

std::optional<Dictionary> parse_dictionary(const std::string& text, std::string* error) {
  Dictionary d;
  bool have_db = false;
  std::map<std::string, int32_t> record_names;
  struct PendingSet { Set set; std::string owner, member, order_field; int line; };
  std::vector<PendingSet> pending;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  // Captures line_no by reference, so the message carries the line reached at the moment of
  // failure. The set pass at the end puts line_no back to the line of the set it checks.
  auto fail = [&](const std::string& why) -> std::optional<Dictionary> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return std::nullopt;
  };
  if (text.find('\0') != std::string::npos) {
    if (error) *error = "not a text file";
    return std::nullopt;
  }
  while (std::getline(in, line)) {
    ++line_no;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> w = split_words(line);
    if (w.empty()) continue;
    const std::string& kw = w[0];
    if (!have_db && kw != "database") return fail("the first line must name the database");
    if (kw == "database") {
      if (have_db || w.size() != 2 || !valid_identifier(w[1])) return fail("bad database line");
      d.name = w[1];
      have_db = true;
    } else if (kw == "page") {
      long n;
      if (w.size() != 2 || !parse_int(w[1], 64, 65536, &n)) return fail("bad page line");
      d.page_size = static_cast<int>(n);
    } else if (kw == "file") {
      long n;
      if (w.size() != 3 || !parse_int(w[1], 0, 1, &n) || !valid_file_name(w[2]))
        return fail("bad file line");
      if (!d.files[n].empty()) return fail("file given twice");
      d.files[n] = w[2];
    } else if (kw == "record") {
      long c;
      if (w.size() < 3 || !valid_identifier(w[1]) || !parse_int(w[2], 10000, 10999, &c))
        return fail("bad record line");
      Record r;
      r.name = w[1];
      r.constant = static_cast<int32_t>(c);
      // records.size() is the index this record is about to get; the test ties constant and index
      // together for record().
      if (r.constant != 10000 + static_cast<int32_t>(d.records.size()))
        return fail("record constants must run 10000, 10001, ... in order");
      for (size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "stamped") r.stamped = true;
        else if (w[i] == "system") r.system = true;
        else return fail("unknown record attribute " + w[i]);
      }
      if (record_names.count(r.name)) return fail("record named twice");
      if (r.system)
        for (const Record& o : d.records)
          if (o.system) return fail("only one system record");
      record_names[r.name] = r.constant;
      d.records.push_back(r);
    } else if (kw == "field") {
      if (d.records.empty()) return fail("field before any record");
      Record& r = d.records.back();
      long c;
      Field f;
      if (w.size() < 4 || w.size() > 5 || !valid_identifier(w[1]) ||
          !parse_int(w[2], 0, 999999, &c) || !parse_type(w[3], &f))
        return fail("bad field line");
      if (r.system) return fail("the system record has no fields");
      int index = r.constant - 10000;
      // fields.size() is the position the new field will get: the fourth field of record 10002
      // must be 2003. The limit of 1000 below is needed as well, since a 1001st field of record
      // 10000 would pass here as 1000, the first constant of record 10001.
      if (c != 1000L * index + static_cast<long>(r.fields.size()))
        return fail("field constant must be 1000 x record index + position");
      if (r.fields.size() >= 1000) return fail("too many fields");
      for (const Record& o : d.records)
        for (const Field& g : o.fields)
          if (g.name == w[1]) return fail("field named twice");
      f.name = w[1];
      f.constant = static_cast<int32_t>(c);
      f.record_index = index;
      // Fields are packed without padding: u8, u32, u16 lie at offsets 0, 1 and 5 and make a
      // record of 7 bytes.
      f.offset = r.size;
      if (w.size() == 5) {
        if (w[4] == "key") f.key = Field::Key;
        else if (w[4] == "unique") f.key = Field::Unique;
        else return fail("unknown field attribute " + w[4]);
        // char[n] counts as one text and may be a key; an array of numbers has no single value to
        // sort by.
        if (f.kind != FieldKind::Char && f.count != 1) return fail("an array cannot be a key");
      }
      r.size += f.size;
      if (r.size > 65535) return fail("record too large");
      r.fields.push_back(f);
    } else if (kw == "set") {
      long c;
      PendingSet p;
      p.line = line_no;
      if (w.size() < 7 || !valid_identifier(w[1]) || !parse_int(w[2], 20000, 20999, &c) ||
          w[3] != "owner" || w[5] != "member")
        return fail("bad set line");
      p.set.name = w[1];
      p.set.constant = static_cast<int32_t>(c);
      // d.sets stays empty until the last pass, so pending.size() gives the index. Both are filled
      // in the same order.
      if (p.set.constant != 20000 + static_cast<int32_t>(pending.size()))
        return fail("set constants must run 20000, 20001, ... in order");
      for (const PendingSet& o : pending)
        if (o.set.name == p.set.name) return fail("set named twice");
      p.owner = w[4];
      p.member = w[6];
      for (size_t i = 7; i < w.size(); ++i) {
        if (w[i] == "stamped") {
          p.set.stamped = true;
        } else if (w[i] == "order" && i + 1 < w.size()) {
          const std::string& o = w[++i];
          if (o == "last") p.set.order = Set::Last;
          else if (o == "first") p.set.order = Set::First;
          else if ((o == "ascending" || o == "descending") && i + 1 < w.size()) {
            p.set.order = o == "ascending" ? Set::Ascending : Set::Descending;
            p.order_field = w[++i];
          } else {
            return fail("bad set order");
          }
        } else {
          return fail("unknown set attribute " + w[i]);
        }
      }
      pending.push_back(p);
    } else {
      return fail("unknown line " + kw);
    }
  }
  if (!have_db) return fail("empty dictionary");
  if (d.files[0].empty() || d.files[1].empty()) return fail("both files must be named");
  if (d.records.empty()) return fail("no records");
  for (const Record& r : d.records)
    if (!r.system && r.fields.empty()) return fail("record " + r.name + " has no fields");
  // Second pass, now that the records are known: names become constants. d.record() cannot return
  // null here, because record_names is filled along with d.records.
  for (PendingSet& p : pending) {
    line_no = p.line;
    auto o = record_names.find(p.owner);
    auto m = record_names.find(p.member);
    if (o == record_names.end() || m == record_names.end()) return fail("unknown set record");
    p.set.owner = o->second;
    p.set.member = m->second;
    if (d.record(p.set.member)->system) return fail("the system record cannot be a member");
    // sort_key in ndb.cpp uses the looked-up order field without a null test, so a sorted set must
    // have a field of its member by now.
    if (p.set.order == Set::Ascending || p.set.order == Set::Descending) {
      const Field* f = nullptr;
      for (const Field& g : d.record(p.set.member)->fields)
        if (g.name == p.order_field) f = &g;
      if (!f || (f->kind != FieldKind::Char && f->count != 1))
        return fail("the sort field must be a single field of the member");
      p.set.order_field = f->constant;
    }
    d.sets.push_back(p.set);
  }
  return d;
}

// Makes byte order agree with value order. I8 -1 (0xff) becomes 0x7f and 0 becomes 0x80, so -1
// comes first; U16 258 gives the bytes 01 02. The input is in the machine's own byte order and may
// be unaligned, hence memcpy.
std::string encode_key(const Field& f, const unsigned char* v) {
  std::string out;
  auto be = [&](uint32_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
  };
  switch (f.kind) {
    case FieldKind::U8: be(v[0], 1); break;
    case FieldKind::I8: be(v[0] ^ 0x80u, 1); break;
    case FieldKind::U16: { uint16_t x; std::memcpy(&x, v, 2); be(x, 2); break; }
    case FieldKind::I16: { uint16_t x; std::memcpy(&x, v, 2); be(x ^ 0x8000u, 2); break; }
    case FieldKind::U32: { uint32_t x; std::memcpy(&x, v, 4); be(x, 4); break; }
    case FieldKind::I32: { uint32_t x; std::memcpy(&x, v, 4); be(x ^ 0x80000000u, 4); break; }
    case FieldKind::F32: {
      uint32_t x;
      std::memcpy(&x, v, 4);
      // Among negative floats a larger bit pattern is a smaller value, so their bits are flipped;
      // the others only get the sign bit set. -1.0 (0xbf800000) becomes 0x407fffff and 1.0
      // (0x3f800000) becomes 0xbf800000. -0.0 and 0.0 give two different, neighbouring keys.
      x = (x & 0x80000000u) ? ~x : (x | 0x80000000u);
      be(x, 4);
      break;
    }
    case FieldKind::Char: {
      // The NUL is not part of the key, and a text that fills the field has none. "ab" is then a
      // prefix of "abc" and sorts before it.
      size_t n = 0;
      while (n < static_cast<size_t>(f.count) && v[n]) ++n;
      out.assign(reinterpret_cast<const char*>(v), n);
      break;
    }
  }
  return out;
}

}  // namespace ndb
