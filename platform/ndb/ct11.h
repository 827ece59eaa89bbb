// The call-tracking database as its dictionary (defs/ct11.dbd) defines it:
// the record layouts, packed as the database packs them, and the numbers of
// its records, fields and sets. PELM11's call lists and the database
// library's tests read and write these records.
#pragma once
#include <stdint.h>

namespace ct11 {

#pragma pack(push, 1)
struct Customer {
  int32_t id;
  char last_name[21], first_name[21];
  int8_t middle_initial;
  char title[41], company[31], address[41], city[21], state[3], zip[13], phone[21];
  int16_t country;
};
struct Call {
  int32_t id;
  int32_t status;
  char date[31], referred[41];
};
struct Text {
  char line[220];
};
#pragma pack(pop)

enum : int32_t {
  // Records.
  BASE_REC = 10000, CUSTOMER_REC = 10001, TEXT_REC = 10002, CALL_REC = 10003,
  // Fields.
  LAST_CUSTOMER_ID = 0, LAST_CALL_ID = 1,
  CUSTOMER_ID = 1000, LAST_NAME = 1001, FIRST_NAME = 1002, MIDDLE_INITIAL = 1003, TITLE = 1004, COMPANY = 1005,
  ADDRESS = 1006, CITY = 1007, STATE = 1008, ZIP = 1009, PHONE = 1010, COUNTRY = 1011,
  LINE = 2000,
  CALL_ID = 3000, CALL_STATUS = 3001, DATE = 3002, REFERRED = 3003,
  // Sets.
  CUSTOMER_CALLS = 20000, CALL_INSTANCE = 20001,
};

}  // namespace ct11
