// Tests of database dictionaries: stored layouts, malformed text and key order.
#include "platform/ndb/dictionary.h"

#include <gtest/gtest.h>

#include "platform/ndb/ndb.h"

namespace {

using ndb::Dictionary;
using ndb::parse_dictionary;

// Parses a built-in definition. A parse failure is recorded with the name and the parser's reason,
// and the caller gets an empty Dictionary.
Dictionary builtin(const char* name) {
  std::string why;
  auto d = parse_dictionary(ndb_builtin_dictionary(name), &why);
  EXPECT_TRUE(d.has_value()) << name << ": " << why;
  return d ? *d : Dictionary();
}

TEST(NdbDictionary, ShippedDefinitionsHaveTheStoredLayouts) {
  Dictionary cb = builtin("cb11");
  EXPECT_EQ(cb.records.size(), 20u);
  EXPECT_EQ(cb.sets.size(), 9u);
  EXPECT_EQ(cb.files[0], "cb11.cbd");
  EXPECT_EQ(cb.files[1], "cb11.cbk");
  // ROOT_REC: 46 bytes of numbers around the two password fields.
  EXPECT_EQ(cb.record(10000)->size, 46 + cb.field(18)->size + cb.field(19)->size);
  EXPECT_EQ(cb.field(18)->name, "SEARCH_PW");
  // An offset four bytes before the end of the record means that nothing follows this field.
  EXPECT_EQ(cb.field(22)->offset, cb.record(10000)->size - 4);  // MAINT_INDEX_STAMP last
  EXPECT_EQ(cb.record(10006)->size, 76);   // CASE_REC
  EXPECT_EQ(cb.record(10012)->size, 63);   // QUESTION_REC
  EXPECT_EQ(cb.record(10007)->size, 60);   // CASE_FEATURE_REC
  EXPECT_EQ(cb.record(10011)->size, 84);   // CASE_ACTIONS_REC
  EXPECT_TRUE(cb.record(10002)->system);
  EXPECT_TRUE(cb.record(10019)->stamped);
  EXPECT_EQ(cb.field(12007)->name, "NUMERIC_MIN");
  EXPECT_EQ(cb.field(12007)->offset, 15);  // packed: floats at odd offsets
  EXPECT_EQ(cb.field(6007)->name, "CASE_LAST_USED_DATE");
  EXPECT_EQ(cb.field(17006)->name, "ACTION_TITLE");
  EXPECT_EQ(cb.field(6000)->key, ndb::Field::Unique);
  // The owner 10002 is the system record checked above.
  EXPECT_EQ(cb.set(20000)->owner, 10002);

  Dictionary ct = builtin("ct11");
  EXPECT_EQ(ct.record(10001)->size, 220);  // CUSTOMER_REC
  EXPECT_EQ(ct.record(10003)->size, 80);   // CALL_REC
  EXPECT_EQ(ct.field(1001)->key, ndb::Field::Key);
  EXPECT_EQ(ct.set(20000)->order, ndb::Set::Ascending);
  // Field 3000 is the first field of record 10003, the member side, so the calls of a customer are
  // sorted by it.
  EXPECT_EQ(ct.set(20000)->order_field, 3000);

  Dictionary app = builtin("app");
  EXPECT_EQ(app.files[0], "empty.app");
  EXPECT_EQ(app.record(10001)->size, 42);
  EXPECT_EQ(app.record(10004)->size, 30);
  EXPECT_EQ(app.field(3001)->key, ndb::Field::Unique);
  // An unknown name gives a null pointer, not an empty text.
  EXPECT_EQ(ndb_builtin_dictionary("nope"), nullptr);
}

TEST(NdbDictionary, RejectsMalformedText) {
  // A valid opening for the second list below. With it in front, each of those pieces can fail for
  // its own mistake alone.
  const std::string head = "database d\nfile 0 d.dat\nfile 1 d.key\n";
  // Complete texts, used without the common opening. The last one passes its length of 12 so that
  // the embedded NUL and the newline after it stay in the string.
  const std::string whole[] = {
      "",
      "record R 10000\nfield F 0 u16\n",                      // no database line
      "database d\nrecord R 10000\nfield F 0 u16\n",          // files missing
      std::string("database d\0\n", 12),                    // not text
  };
  const char* after_head[] = {
      "record R 10001\nfield F 1000 u16\n",                   // records start at 10000
      "record R 10000\nfield F 1 u16\n",                      // field constant off by one
      "record R 10000\nfield F 0 u17\n",                      // unknown type
      "record R 10000\nfield F 0 char\n",                     // char needs a length
      "record R 10000\nfield F 0 u16[3] unique\n",            // array key
      "field F 0 u16\n",                                      // field before record
      "record R 10000\n",                                     // record without fields
      "record R 10000\nfield F 0 u16\nset S 20000 owner R member X order last\n",
      "record R 10000\nfield F 0 u16\nset S 20000 owner R member R order ascending G\n",
      "record R 10000\nfield F 0 u16\nset S 20001 owner R member R\n",
      "record R 10000\nfield F 0 u16\nrecord R 10001\nfield G 1000 u16\n",  // name twice
      "record R-1 10000\nfield F 0 u16\n",                    // not an identifier
      "record R 10000 bogus\nfield F 0 u16\n",
      "record R 10000\nfield F 0 u16 index\n",
      "record S 10000 system\nfield F 0 u16\n",               // system record with fields
  };
  std::string why;
  for (const std::string& text : whole) EXPECT_FALSE(parse_dictionary(text, &why).has_value()) << text;
  // On a failure the offending text is printed, since the loop gives no other hint which entry was
  // accepted.
  for (const char* b : after_head) EXPECT_FALSE(parse_dictionary(head + b, &why).has_value()) << b;
  // The counterpart that must parse. It shows that the common opening is good, so the refusals
  // above come from the added lines, and it also covers stamped, unique, a trailing comment and a
  // descending set.
  EXPECT_TRUE(parse_dictionary(head + "record R 10000 stamped\nfield F 0 u16 unique # c\n"
                                      "set S 20000 owner R member R order descending F\n",
                               &why).has_value())
      << why;
}

TEST(NdbDictionary, KeyBytesSortInValueOrder) {
  // The fields are built by hand, without a dictionary. Each numeric one starts as a copy of the
  // one before, so kind and size have to be set again where they differ.
  ndb::Field i16;
  i16.kind = ndb::FieldKind::I16;
  i16.size = 2;
  ndb::Field f32 = i16;
  f32.kind = ndb::FieldKind::F32;
  f32.size = 4;
  ndb::Field u32 = f32;
  u32.kind = ndb::FieldKind::U32;
  ndb::Field text;
  text.kind = ndb::FieldKind::Char;
  text.count = text.size = 6;
  // The encoded keys are compared as they are, with no knowledge of the type. Checking neighbours
  // is enough, because the order is transitive.
  auto key = [](const ndb::Field& f, const void* v) {
    return ndb::encode_key(f, static_cast<const unsigned char*>(v));
  };
  // Plain two's complement bytes would put -1 (FFFF) after 0 (0000), so the encoding has to bring
  // negative values in front.
  int16_t s[] = {-32768, -2, -1, 0, 1, 32767};
  for (int i = 0; i + 1 < 6; ++i) EXPECT_LT(key(i16, &s[i]), key(i16, &s[i + 1])) << s[i];
  // In the raw IEEE bits -1.5 is larger than -0.5, so negative floats need their order reversed,
  // not just moved in front of the positive ones.
  float f[] = {-1e9f, -1.5f, -0.5f, 0.0f, 0.25f, 2.0f, 1e9f};
  for (int i = 0; i + 1 < 7; ++i) EXPECT_LT(key(f32, &f[i]), key(f32, &f[i + 1])) << f[i];
  // 255 and 256 expose a wrong byte order: stored low byte first they begin FF 00 and 00 01, which
  // would sort backwards. The step to 0x80000000 exposes a signed comparison.
  uint32_t u[] = {0, 1, 255, 256, 0x7fffffff, 0x80000000u, 0xffffffffu};
  for (int i = 0; i + 1 < 7; ++i) EXPECT_LT(key(u32, &u[i]), key(u32, &u[i + 1])) << u[i];
  // A prefix sorts before the longer text, and case counts: 'a' comes after 'B'.
  char t[][6] = {"", "A", "AB", "ABC", "B", "a"};
  for (int i = 0; i + 1 < 6; ++i) EXPECT_LT(key(text, t[i]), key(text, t[i + 1])) << t[i];
  char junk[6] = {'A', 'B', 0, 'x', 'y', 'z'};  // bytes after the NUL do not count
  EXPECT_EQ(key(text, junk), key(text, t[2]));
}

}  // namespace
