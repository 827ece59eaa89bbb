// The index dialog: the records of one kind listed for the help-desk user
// to pick from, sorted, filtered by case status and narrowed by a search
// text.
#include <cstring>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/ndb/ct11.h"
#include "platform/win/dosfile.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

using namespace pelm;

namespace {

// The values index kTitles in fill_list as kind - 1, so they must run on from 1 without a gap.
// They also arrive as plain integers through INDEXBOX, so renumbering one changes what callers ask
// for.
enum ListKind { kCases = 1, kQuestions = 2, kActions = 3, kPendingCalls = 4, kCustomers = 5, kActionCases = 6,
                kQuestionCases = 7 };
enum { IDC_MULTI = 200, IDC_SINGLE = 201, IDC_SEARCH_TEXT = 202, IDC_SEARCH = 203, IDC_RESET = 204,
       IDC_SORT = 205, IDC_STATUS = 206 };

// The position in the combo box is the number kept through sort_type: 0 sorts by text, 1 walks the
// record keys downwards and 2 walks them upwards. Reordering the names would change what fill_list
// does for each.
const char* const kSortTypes[] = {"Alphabetical", "Newest First", "Oldest First"};
const char* const kStatusFilters[] = {"All", "Draft", "Unresolved", "Active", "Archive"};
// Runs parallel to kStatusFilters and turns a combo position into the type value of a case:
// position 3, "Active", looks for type 1. Entry 0 is never compared, since position 0 lets every
// case through.
const uint16_t kStatusTypes[] = {0, 8, 2, 1, 4};

// The customer and call lists read records of the call-tracking database.
using ct11::Call;
using ct11::Customer;

// One run of the dialog, held on INDEXBOX's stack. The pointers belong to the caller: keys
// receives the picked 2-byte keys and, for the two associated-case kinds, first holds the id to
// look for. sort_type and status_filter may be null and are written back when the user chooses.
// incomplete records that the last fill stopped early.
struct IndexBlock {
  HWND owner;
  NDB_TASK* task;
  int kind;
  void* keys;
  int multiple;
  int max_count;
  int16_t* sort_type;
  int16_t* status_filter;
  void* handle;
  bool incomplete;
};
// The block of the dialog now running: set at WM_INITDIALOG, put back by INDEXBOX when the dialog
// ends, and used by the helpers below instead of a parameter.
IndexBlock* g_index = nullptr;

std::string upper(std::string s) {
  for (char& c : s) c = win::ansi_upper(c);
  return s;
}

// A stored text field may fill its whole width with no terminator, so the length is bounded by the
// width.
std::string field_text(const char* f, size_t width) { return std::string(f, strnlen(f, width)); }

// The template carries both a multiple-selection and a single-selection list box; this picks the
// one left visible.
int list_id() { return g_index->multiple ? IDC_MULTI : IDC_SINGLE; }

bool tracking_kind(int kind) { return kind == kPendingCalls || kind == kCustomers; }

// On true the transaction stays open and the caller must end it with ndb_end; on false nothing is
// left open. The tracking kinds build their own read packet because take_read_packet serves the
// case-base kinds.
bool lock_for_list(NDB_TASK* t, int kind) {
  if (ndb_begin(t, 0, "random lock") != 0) return false;
  bool ok;
  if (tracking_kind(kind)) {
    const int32_t constants[] = {10000, 10001, 10002, 10003, 20000, 20001};
    unsigned char packet[6 * 3];
    for (int i = 0; i < 6; ++i) {
      // Each entry is three bytes, the number with its low byte first and then the lock letter:
      // 10000 is 0x2710 and becomes 0x10, 0x27, 'r'.
      packet[3 * i] = static_cast<unsigned char>(constants[i] & 0xFF);
      packet[3 * i + 1] = static_cast<unsigned char>(constants[i] >> 8);
      packet[3 * i + 2] = 'r';
    }
    ok = ndb_lock(t, 0, 6, packet) == 0;
  } else {
    ok = take_read_packet(t);
  }
  if (!ok) ndb_end(t, 0);
  return ok;
}

// Gives "Last, First" and then the joiner with the company, leaving out the parts that are empty:
// "Doe, Jane of Acme" with the joiner " of ".
std::string customer_name(const Customer& c, const char* joiner) {
  std::string s = field_text(c.last_name, sizeof c.last_name);
  std::string first = field_text(c.first_name, sizeof c.first_name);
  std::string company = field_text(c.company, sizeof c.company);
  if (!first.empty()) s += ", " + first;
  if (!company.empty()) s += joiner + company;
  return s;
}

// The entry of the record at the current key, or false to leave it out.
bool entry_of(NDB_TASK* t, int kind, uint32_t* key, std::string* text) {
  switch (kind) {
    case kCases:
    case kActionCases:
    case kQuestionCases: {
      CaseRec c{};
      if (ndb_record_read(t, 0, &c) != 0) return false;
      *key = c.id;
      // Only the plain case list is filtered by status. A filter of 0, or one outside 1 to 4,
      // lists every type, and the range test also keeps the index inside kStatusTypes.
      if (kind == kCases && g_index->status_filter) {
        int f = *g_index->status_filter;
        if (f > 0 && f < 5 && c.type != kStatusTypes[f]) return false;
      }
      if (kind != kCases) {
        // With no keys given, wanted stays 0. The loops below stop at the first zero key, so 0
        // matches nothing and the list comes out empty.
        uint16_t wanted = 0;
        if (g_index->keys) std::memcpy(&wanted, g_index->keys, sizeof wanted);
        bool found = false;
        if (kind == kActionCases) {
          for (int i = 0; i < 10 && c.action_keys[i] && !found; ++i) found = c.action_keys[i] == wanted;
        } else if (c.feature_dba) {
          // The questions of a case sit in a separate feature record reached by its address. A
          // case without one, or whose feature record can't be read, is left out.
          FeatureRec f{};
          if (read_record_at(t, c.feature_dba, &f) == 0)
            for (int i = 0; i < 15 && f.keys[i] && !found; ++i) found = f.keys[i] == wanted;
        }
        if (!found) return false;
      }
      CaseTitleRec ct{};
      // A case whose title is missing or unreadable is still listed, with an empty text, so that
      // it can be picked when no search is active.
      if (c.title_dba && read_record_at(t, c.title_dba, &ct) == 0) *text = field_text(ct.title, sizeof ct.title);
      else text->clear();
      return true;
    }
    case kQuestions:
    case kActions: {
      uint32_t title_dba;
      std::string short_title;
      if (kind == kQuestions) {
        QuestionRec q{};
        if (ndb_record_read(t, 0, &q) != 0) return false;
        *key = q.id;
        title_dba = q.title_dba;
        short_title = field_text(q.title, sizeof q.title);
      } else {
        ActionRec a{};
        if (ndb_record_read(t, 0, &a) != 0) return false;
        *key = a.id;
        title_dba = a.title_dba;
        short_title = field_text(a.title, sizeof a.title);
      }
      TitleRec tr{};
      if (title_dba && read_record_at(t, title_dba, &tr) == 0) *text = field_text(tr.text, sizeof tr.text);
      else *text = short_title;
      return true;
    }
    case kPendingCalls: {
      Call call{};
      NDB_ADDR dba = 0;
      if (ndb_record_read(t, 0, &call) != 0 || ndb_current_address(t, 0, &dba) != 0) return false;
      // The low byte of the status is the state of the call; only 1 (waiting), 2 (referred) and 3
      // (follow up) are listed.
      int status = call.status & 0xFF;
      if (status < 1 || status > 3) return false;
      *key = static_cast<uint32_t>(call.id);
      // Zeroed first, so a call whose customer can't be reached is still listed, with an empty
      // name.
      Customer cust{};
      if (ndb_member_from_current(t, 0, ct11::CUSTOMER_CALLS) == 0 && ndb_owner_make_current(t, 0, ct11::CUSTOMER_CALLS) == 0)
        ndb_record_read(t, 0, &cust);
      // Reading the customer made the owner the current record; this returns to the call, so the
      // caller finds the position it had.
      ndb_set_current_address(t, 0, dba);
      std::string referred = field_text(call.referred, sizeof call.referred);
      std::string date = field_text(call.date, sizeof call.date);
      std::string s = customer_name(cust, " of ");
      if (status == 1) {
        s += " waiting ";
        if (!referred.empty()) s += "for " + referred + " ";
        if (!date.empty()) s += "since " + date;
      } else if (status == 2) {
        s += referred.empty() ? " referred" : " referred to " + referred;
        if (!date.empty()) s += " on " + date;
      } else {
        if (!referred.empty()) s += " " + referred;
        s += " follow up;";
        if (!date.empty()) s += " " + date;
      }
      // The level is the top byte of the status: 0x03000001 is a waiting call of level 3.
      s += " level " + std::to_string((static_cast<uint32_t>(call.status) >> 24) & 0xFF) + ".";
      *text = s;
      return true;
    }
    case kCustomers: {
      Customer c{};
      if (ndb_record_read(t, 0, &c) != 0) return false;
      *key = static_cast<uint32_t>(c.id);
      *text = customer_name(c, " from ");
      return true;
    }
  }
  return false;
}

// Rebuilds the list from the database: walks the records in key order, drops those that entry_of
// refuses or that lack the search text, and stores each record's key as item data for finish to
// collect. An empty search keeps every entry.
void fill_list(HWND dlg, const std::string& search) {
  IndexBlock* b = g_index;
  HWND list = GetDlgItem(dlg, list_id());
  SendMessage(list, WM_SETREDRAW, 0, 0);
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  b->incomplete = false;
  static const char* const kTitles[] = {"Case List", "Question List", "Action List", "Pending Call List",
                                        "Customer List", "Associated Cases", "Associated Cases"};
  // An unknown kind leaves this at 0, which skips the whole fill and the lookup in kTitles.
  int32_t field = 0;
  switch (b->kind) {
    case kCases: case kActionCases: case kQuestionCases: field = FLD_CASE_ID; break;
    case kQuestions: field = FLD_QUESTION_ID; break;
    case kActions: field = FLD_ACTION_ID; break;
    case kPendingCalls: field = ct11::CALL_ID; break;
    case kCustomers: field = ct11::CUSTOMER_ID; break;
  }
  if (field != 0) {
    SetWindowText(dlg, kTitles[b->kind - 1]);
    NDB_TASK* t = b->task;
    if (!lock_for_list(t, b->kind)) {
      CBERROR(dlg, CB_ERR_READ_LOCK);
    } else {
      bool descending = b->sort_type && *b->sort_type == 1;
      // With no sort_type the list is alphabetical. Value 2 is neither this nor descending, so it
      // walks forwards and appends.
      bool alphabetical = !b->sort_type || *b->sort_type == 0;
      std::string wanted = upper(search);
      // Any nonzero result ends the walk, whether the keys ran out or the call failed.
      for (int r = descending ? ndb_key_last(t, 0, field) : ndb_key_first(t, 0, field); r == 0;
           r = descending ? ndb_key_prev(t, 0, field) : ndb_key_next(t, 0, field)) {
        uint32_t key = 0;
        std::string text;
        if (!entry_of(t, b->kind, &key, &text)) continue;
        if (!wanted.empty() && upper(text).find(wanted) == std::string::npos) continue;
        LPARAM s = reinterpret_cast<LPARAM>(text.c_str());
        // LB_ADDSTRING lets a sorted list box choose the place, while LB_INSERTSTRING at the
        // current count appends and so keeps the key order of the walk.
        LRESULT at = alphabetical ? SendMessage(list, LB_ADDSTRING, 0, s)
                                  : SendMessage(list, LB_INSERTSTRING,
                                                static_cast<WPARAM>(SendMessage(list, LB_GETCOUNT, 0, 0)), s);
        // The entries loaded so far stay usable. The incomplete mark makes the next search read
        // the database again instead of only narrowing what was loaded.
        if (at == LB_ERRSPACE || at < 0) {
          MessageBox(dlg, "Insufficient memory to load entire list, limit list with a search criteria.", "Pelmora",
                     MB_ICONHAND);
          b->incomplete = true;
          break;
        }
        // The key travels with its item, so it stays right when later additions or deletions shift
        // the positions.
        SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(key));
      }
      // Closes the transaction that lock_for_list opened; a fill cut short by the break passes
      // here too.
      ndb_end(t, 0);
    }
  }
  SendMessage(list, WM_SETREDRAW, 1, 0);
  SetCursor(old);
}

std::string search_text(HWND dlg) {
  char buf[256];
  GetDlgItemText(dlg, IDC_SEARCH_TEXT, buf, sizeof buf);
  return buf;
}

void select_search_text(HWND dlg) {
  // Selects from 0 to 32767, the whole text, so that typing replaces the old search.
  SendDlgItemMessage(dlg, IDC_SEARCH_TEXT, EM_SETSEL, 0, MAKELONG(0, 0x7FFF));
  SetFocus(GetDlgItem(dlg, IDC_SEARCH_TEXT));
}

// Copies the picked keys into the caller's buffer and returns how many, which becomes the dialog's
// result. Keys must have room for max_count 2-byte values, or for one in single selection.
int finish(HWND dlg) {
  IndexBlock* b = g_index;
  HWND list = GetDlgItem(dlg, list_id());
  if (b->multiple) {
    int n = static_cast<int>(SendMessage(list, LB_GETSELCOUNT, 0, 0));
    if (n < 0) n = 0;
    // The extra element keeps the buffer non-empty when nothing is selected.
    std::vector<int> items(static_cast<size_t>(n) + 1);  // the window layer's int
    n = static_cast<int>(SendMessage(list, LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(items.data())));
    if (n < 0) n = 0;
    // Selections beyond max_count are dropped: with 5 picked and a maximum of 3, the first 3 in
    // list order are returned. A negative maximum gives 0.
    if (n > b->max_count) n = b->max_count < 0 ? 0 : b->max_count;
    for (int i = 0; i < n; ++i) {
      uint16_t key = static_cast<uint16_t>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(items[i]), 0));
      std::memcpy(static_cast<char*>(b->keys) + 2 * i, &key, 2);
    }
    return n;
  }
  LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  // No selection gives the same 0 as Cancel and leaves the caller's keys untouched.
  if (sel < 0) return 0;
  uint16_t key = static_cast<uint16_t>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  std::memcpy(b->keys, &key, 2);
  return 1;
}

}  // namespace

// Drives the dialog. WM_INITDIALOG takes over the block and fills the list, and WM_COMMAND reads
// the control id from wp and the notification code from the high word of lp.
extern "C" BOOL INDEXBOXPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_index = reinterpret_cast<IndexBlock*>(lp);
      IndexBlock* b = g_index;
      center_window(dlg);
      if (b->kind == kCases && b->status_filter) {
        for (const char* s : kStatusFilters) SendDlgItemMessage(dlg, IDC_STATUS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessage(dlg, IDC_STATUS, CB_SETCURSEL, static_cast<WPARAM>(*b->status_filter), 0);
      } else {
        ShowWindow(GetDlgItem(dlg, IDC_STATUS), SW_HIDE);
      }
      ShowWindow(GetDlgItem(dlg, b->multiple ? IDC_SINGLE : IDC_MULTI), SW_HIDE);
      RECT r;
      GetWindowRect(dlg, &r);
      // Twice the window width, so 400 pixels give a scroll range of 800 for long entries.
      SendDlgItemMessage(dlg, list_id(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(2 * (r.right - r.left)), 0);
      // Search waits for some text and OK for a selection; the WM_COMMAND cases below enable them.
      EnableWindow(GetDlgItem(dlg, IDC_SEARCH), 0);
      EnableWindow(GetDlgItem(dlg, IDOK), 0);
      fill_list(dlg, "");
      for (const char* s : kSortTypes) SendDlgItemMessage(dlg, IDC_SORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendDlgItemMessage(dlg, IDC_SORT, CB_SETCURSEL, static_cast<WPARAM>(b->sort_type ? *b->sort_type : 0), 0);
      SetFocus(GetDlgItem(dlg, IDC_SEARCH_TEXT));
      // Returning 0 tells Windows to keep the focus set just above.
      return 0;
    }
    case WM_COMMAND: {
      if (!g_index) return 0;
      WORD code = HIWORD(lp);
      switch (wp) {
        case IDC_MULTI:
        case IDC_SINGLE:
          if (code == LBN_SELCHANGE) EnableWindow(GetDlgItem(dlg, IDOK), 1);
          if (code == LBN_DBLCLK) EndDialog(dlg, finish(dlg));
          return 1;
        case IDOK:
          EndDialog(dlg, finish(dlg));
          return 1;
        case IDCANCEL:
          EndDialog(dlg, 0);
          return 1;
        case IDC_SEARCH_TEXT:
          if (code == EN_CHANGE) EnableWindow(GetDlgItem(dlg, IDC_SEARCH), GetWindowTextLength(GetDlgItem(dlg, IDC_SEARCH_TEXT)) > 0);
          return 1;
        case IDC_SEARCH: {
          std::string s = search_text(dlg);
          if (s.empty()) return 1;
          // A partial list must be read again, because matches may lie among the records never
          // loaded. A full one is narrowed in place without the database, so successive searches
          // narrow further until Reset or a new sort or status refills it.
          if (g_index->incomplete) {
            fill_list(dlg, s);
          } else {
            HWND list = GetDlgItem(dlg, list_id());
            std::string wanted = upper(s);
            // Goes from the end because deleting an item moves the later ones down; a forward walk
            // would skip the item after each deletion.
            for (int i = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0)) - 1; i >= 0; --i) {
              char text[512] = "";
              // The length excludes the terminator, so at most 511 characters are fetched into the
              // 512 bytes.
              if (SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < static_cast<LRESULT>(sizeof text))
                SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
              if (upper(text).find(wanted) == std::string::npos)
                SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
            }
          }
          select_search_text(dlg);
          return 1;
        }
        case IDC_RESET:
          fill_list(dlg, "");
          return 1;
        case IDC_SORT:
        case IDC_STATUS:
          if (code == CBN_SELCHANGE) {
            int16_t sel = static_cast<int16_t>(SendDlgItemMessage(dlg, wp, CB_GETCURSEL, 0, 0));
            // CB_GETCURSEL gives a negative value when nothing is chosen, which must not reach the
            // caller's settings.
            if (sel >= 0) {
              // Stored through the caller's pointer, so the choice outlives the dialog, and stored
              // before the refill because fill_list and entry_of read it from there.
              if (wp == IDC_SORT && g_index->sort_type) *g_index->sort_type = sel;
              if (wp == IDC_STATUS && g_index->status_filter) *g_index->status_filter = sel;
              fill_list(dlg, "");
            }
          }
          return 1;
      }
      return 0;
    }
  }
  return 0;
}

// Runs the dialog modally and returns the number of keys written, 0 when cancelled. The block can
// live on the stack because DialogBoxParam returns only once the dialog has ended.
extern "C" int16_t INDEXBOX(HWND owner, NDB_TASK* task, int16_t kind, void* keys, int16_t multiple, int16_t max_count,
                            int16_t* sort_type, int16_t* status_filter, void* handle) {
  IndexBlock block{owner, task, kind, keys, multiple, max_count, sort_type, status_filter, handle, false};
  // Kept so that an index dialog opened while another is running hands the global back to the
  // outer one.
  IndexBlock* outer = g_index;
  int r = DialogBoxParam(instance(), "INDEXDIALOG", owner, INDEXBOXPROC, reinterpret_cast<LPARAM>(&block));
  g_index = outer;
  // DialogBoxParam gives -1 when the dialog can't be made; callers see that as nothing picked.
  return static_cast<int16_t>(r < 0 ? 0 : r);
}

namespace pelm {
// The entry for callers inside the library. Kind, multiple and max_count are narrowed to 16 bits,
// so they must fit that range.
int16_t run_index_box(HWND owner, NDB_TASK* task, int kind, void* keys, int multiple, int max_count,
                      int16_t* sort_type, int16_t* status_filter, void* handle) {
  return INDEXBOX(owner, task, static_cast<int16_t>(kind), keys, static_cast<int16_t>(multiple),
                  static_cast<int16_t>(max_count), sort_type, status_filter, handle);
}
}  // namespace pelm
