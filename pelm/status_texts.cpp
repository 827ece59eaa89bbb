// The texts of CB_STATUS codes, shown by CBERROR (case bases) and CTERROR
// (the call-tracking database).
#include <cstddef>

#include "pelm/internal.h"
#include "platform/win/msgbox.h"

namespace {

// One row serves both products of the library, keyed by the status code. A null column makes that
// side show its general "Unknown" text, so a code can be defined for one database alone.
struct StatusText {
  int code;
  const char* cb;  // null: no text for case bases
  const char* ct;  // null: no text for the tracking database
};

// Codes must be unique, because find_text takes the first row that matches. The order has no
// effect on the lookup; warnings come first, then errors from -1 downwards. The two columns need
// not mean the same thing: -29 is an invalid action identifier for case bases but a missing date
// format for tracking, so a code must be shown with the function of its own database.
const StatusText kTexts[] = {
    {1, "Case base record was deleted by another user.", "Tracking record was deleted by another user."},
    {2, "Case base record was changed by another user.", "Tracking record was changed by another user."},
    {3, "Can't find this case base record.", "Can't find this tracking record."},
    {4, "Case base is empty.", "Tracking database is empty."},
    {5, "The record is referenced by a case in the case base.", "This customer has no calls."},
    {6, "Unable to find specified case base record.", "Unable to find specified tracking record."},
    {-1, "Can't write lock case base.  Wait a few seconds and try again.  Make sure SHARE is installed.",
     "Can't write lock tracking database.  Wait a few seconds and try again.  Make sure SHARE is installed."},
    {-2, "Can't read lock case base.  Wait a few seconds and try again.  Make sure SHARE is installed.",
     "Can't read lock tracking database.  Wait a few seconds and try again.  Make sure SHARE is installed."},
    {-3, "Can't open case base.  Make sure the file exists and you have access to it.",
     "Can't open tracking database."},
    {-4, "Case base does not exist.", "Tracking database does not exist."},
    {-5, "Can't open case base task.  Possibly out of memory", "Can't open tracking task."},
    {-6, "Not enough memory.  Close an application and try again.", "Not enough memory."},
    {-7, "Case base is not open.  Can't operate on a closed case base.", "Tracking database is not open."},
    {-8, "Unable to create case base.  Do you have create privilege in this directory?",
     "Can't create tracking database."},
    {-9, "Invalid case base user ID.  User IDs are from 1 to 7 characters that constitute a valid filename.",
     "Invalid tracking user ID."},
    {-10, "Invalid case base field identifier.", "Invalid tracking field identifier."},
    {-11, nullptr, "Invalid customer ID."},
    {-12, nullptr, "There is no current customer."},
    {-13, "Unable to flush case base record.", "Unable to flush tracking record."},
    {-14, "Unable to delete case base record.", "Unable to delete tracking record."},
    {-15, "Case base is being used exclusively by someone else.  Try again in a few seconds.",
     "Tracking database is in use by someone else."},
    {-16, "Invalid case base.", "Invalid tracking database."},
    {-17, "Case base user ID must be specified.", "Tracking user ID must be specified."},
    {-18, "Case base name is too long, 47 characters maximum.",
     "Tracking database name is too long, 47 characters maximum."},
    {-19, "Lock manager not found anywhere on the network.", "Lock manager not found anywhere on the network."},
    {-20, "User ID is in use elsewhere on the network.  Choose a new one in the preferences dialog box.",
     "User ID is in use elsewhere on the network."},
    {-21, "NetBIOS not found on this machine.", "NetBIOS not found on this machine."},
    {-22, "Internal error, can't find error procedure.", "Internal error, can't find error procedure."},
    {-23, "Invalid case base record identifier.", "Invalid tracking record identifier."},
    {-24, nullptr, "Invalid call identifier."},
    {-25, nullptr, "There is no current call."},
    {-26, nullptr, "Customer was deleted by another user."},
    {-27, "Invalid case base system directory.  Directory specified in pelm.ini is invalid.",
     "Invalid tracking system directory."},
    {-28, "Invalid cb11.dbd file.  Delete it and a valid one will be created.", "Invalid ct11.dbd file."},
    {-29, "Invalid action identifier.", "Date conversion format not specified."},
    {-30, "Invalid question identifier.", "Unable to open tracking report file."},
    {-31, "No current case base record to which data can be written.", nullptr},
    {-32, "Unable to create database definition file (cb11.dbd).  Do you have create privilege in this directory?",
     nullptr},
    {-33, "Case base function was passed an invalid argument.  Probable bug in Pelmora", nullptr},
    {-34, "Action/Question is referred to by a case, so it can't be deleted.", nullptr},
    {-35, "Unable to open case base report file.", nullptr},
    {-36, "Can't save case because a referenced question no longer exists.", nullptr},
    {-37, "Can't save case because a referenced action no longer exists.", nullptr},
    {-38, "Can't lock an index file because it is already locked.", nullptr},
    {-39, "Case base was made by a version other than 1.1.", nullptr},
};

// Picks the column by the tracking flag. For -11 it returns "Invalid customer ID." when tracking
// is true and null when it is false, because that row has no case-base text.
const char* find_text(int code, bool tracking) {
  for (const StatusText& t : kTexts)
    if (t.code == code) return tracking ? t.ct : t.cb;
  // Null comes back both for a code without a row and for a row with a null column; the callers
  // treat the two alike.
  return nullptr;
}

}  // namespace

// Expects a warning or an error. Neither 0 nor the 7 of a cancelled report has a row, so both
// would show the "Unknown" text; CBIREPORTGENERATION returns before this call for those two. The
// result is 0 whatever the status was, so it tells the caller nothing about the error.
extern "C" int16_t CBERROR(HWND owner, CB_STATUS status) {
  const char* text = find_text(status, false);
  MessageBox(owner, text ? text : "Unknown case base error or warning.", "Pelmora", MB_ICONHAND);
  return 0;
}

// Works like CBERROR but reads the tracking column. Codes from -31 to -39 have no text there and
// show "Unknown tracking error.", while -24 to -26 have a text here and none in CBERROR. A new
// tracking code therefore needs its ct text filled in, even where the row already exists for case
// bases.
extern "C" int16_t CTERROR(HWND owner, CB_STATUS status) {
  const char* text = find_text(status, true);
  MessageBox(owner, text ? text : "Unknown tracking error.", "Pelmora", MB_ICONHAND);
  return 0;
}
