// GDI handles with fixed metrics; text written to a window is captured.
#include <algorithm>
#include <cstring>

#include "platform/win/internal.h"

namespace win::detail {
namespace {

// Keeps graphics objects and device contexts in two handle registries and turns text and shape
// calls into records on the target window instead of pixels. A context comes from GetDC or
// BeginPaint, SelectObject and the Set calls change its state, and the drawing calls read that
// state when they build a record. Text goes to both the window's capture list and its drawing
// list, shapes only to the drawing list, and BeginPaint empties both. Contexts and objects are
// looked up by handle on each call, so a stale handle gives a failure value or a default.
enum class Kind { Brush, Pen, Font, Bitmap, Palette };

// One record serves all kinds: font has meaning only for Kind::Font and color only for created
// brushes and pens. Stock brushes and pens leave color at 0; colour_of takes theirs from its own
// table.
struct GdiObject {
  Kind kind;
  LOGFONT font;
  COLORREF color = 0;
  bool stock = false;
};

// A handle of 0 in font, brush, pen or bitmap means nothing was selected yet, and the readers put
// in a default: system font, white brush, black pen. With hwnd 0 the context belongs to no window
// and whatever is drawn on it is dropped.
struct DeviceContext {
  HWND hwnd = 0;
  HFONT font = 0;
  HGDIOBJ brush = 0;
  HGDIOBJ pen = 0;
  HGDIOBJ bitmap = 0;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  bool paint = false;
  int px = 0, py = 0;  // the current position (MoveTo, LineTo)
};

// Built on first use, so the stock objects are registered before a created object can take one of
// their handles.
Registry<GdiObject>& objects() {
  static auto* r = [] {
    auto* reg = new Registry<GdiObject>(1, 0xFFFE);
    // Stock objects take handles 1..17 (stock index + 1).
    for (int i = 0; i <= 16; ++i) {
      auto o = std::make_unique<GdiObject>();
      o->stock = true;
      o->kind = i <= 5 ? Kind::Brush : i <= 8 ? Kind::Pen : i == 15 ? Kind::Palette : Kind::Font;
      if (o->kind == Kind::Font) {
        o->font.lfHeight = 16;
        std::strcpy(o->font.lfFaceName, i == 10 || i == 11 || i == 16 ? "Courier" : "System");
      }
      // Index 9 lies between the pens and the fonts and would fall through to Font above; as a pen
      // it can't be selected as a font.
      if (i == 9) o->kind = Kind::Pen;
      // The order of adding matters: GetStockObject and colour_of compute with index + 1 and never
      // search for a stock object.
      reg->add(std::move(o));
    }
    return reg;
  }();
  return *r;
}

Registry<DeviceContext>& dcs() {
  static auto* r = new Registry<DeviceContext>(1, 0xFFFE);
  return *r;
}

HFONT system_font() { return static_cast<HFONT>(SYSTEM_FONT + 1); }

// A handle that is 0, deleted or not a font falls back to the system font, so the result is always
// usable. Ascent is taken as the height less the descent, so the two add up to the height despite
// rounding: height 13 gives descent 3, ascent 10 and average width 7.
void metrics(HFONT f, TEXTMETRIC* tm) {
  GdiObject* o = objects().get(f);
  if (!o || o->kind != Kind::Font) o = objects().get(system_font());
  int h = std::abs(o->font.lfHeight);
  if (h == 0) h = 16;
  *tm = TEXTMETRIC{};
  tm->tmHeight = h;
  tm->tmAscent = h - h / 4;
  tm->tmDescent = h / 4;
  tm->tmAveCharWidth = (h + 1) / 2;
  tm->tmMaxCharWidth = h;
  tm->tmWeight = o->font.lfWeight;
  tm->tmItalic = o->font.lfItalic;
  tm->tmUnderlined = o->font.lfUnderline;
  tm->tmFirstChar = 32;
  tm->tmLastChar = 255;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmPitchAndFamily = o->font.lfPitchAndFamily;
}

// Width of a text: tabs to the next multiple of 8 cells.
int text_width(HFONT f, const std::string& s) {
  TEXTMETRIC tm;
  metrics(f, &tm);
  int cells = 0;
  // A tab moves on even from an exact stop: in the system font "ab" and a tab reach cell 8, one
  // more letter makes 9 cells, 72 wide. A tab at cell 8 goes to 16.
  for (char c : s) cells = c == '\t' ? (cells / 8 + 1) * 8 : cells + 1;
  return cells * tm.tmAveCharWidth;
}

// The colour of a pen or brush; kNoColour for a null one.
uint32_t colour_of(HGDIOBJ obj, bool pen) {
  if (obj == 0) return pen ? 0 : 0xFFFFFF;  // the defaults: black pen, white brush
  GdiObject* o = objects().get(obj);
  if (!o) return win::kNoColour;
  if (!o->stock) return o->color;
  static const uint32_t stock[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, win::kNoColour,
                                   0xFFFFFF, 0x000000, win::kNoColour};
  // Handles start at 1, so the table index is one less. A stock handle past the table's nine
  // entries gives 0, black.
  size_t i = static_cast<size_t>(obj - 1);
  return i < sizeof stock / sizeof stock[0] ? stock[i] : 0;
}

// Keeps what is drawn on a window's context, for a display. A window drawn
// on outside painting keeps at most this many records: the oldest half goes
// when it fills.
constexpr size_t kDrawLimit = 8192;

// Windowless contexts and windows that are gone are skipped silently; callers still report
// success.
void draw(HDC dc, win::DrawRecord r) {
  DeviceContext* d = dcs().get(dc);
  if (!d || !d->hwnd) return;
  Window* w = find(d->hwnd);
  if (!w) return;
  // At 8192 records the first 4096 are erased before the new one is added, leaving 4097. Dropping
  // half at once keeps the costly shift to the front rare.
  if (w->drawing.size() >= kDrawLimit)
    w->drawing.erase(w->drawing.begin(), w->drawing.begin() + static_cast<long>(kDrawLimit / 2));
  w->drawing.push_back(std::move(r));
  note_change();
}

void record(HDC dc, int x, int y, std::string text) {
  DeviceContext* d = dcs().get(dc);
  if (!d || !d->hwnd) return;
  Window* w = find(d->hwnd);
  if (!w) return;
  // The text is copied here because it is moved into the drawing record below.
  w->capture.push_back(TextRecord{x, y, text});
  win::DrawRecord r;
  r.kind = win::DrawRecord::Kind::Text;
  r.x1 = x;
  r.y1 = y;
  r.text = std::move(text);
  r.colour = d->text;
  // In transparent mode fill keeps the record's default, so the background colour isn't passed on.
  if (d->bk_mode == OPAQUE) r.fill = d->bk;
  TEXTMETRIC tm;
  metrics(d->font, &tm);
  r.height = tm.tmHeight;
  draw(dc, std::move(r));
}

// The brush is a parameter because FillRect brings its own while Rectangle uses the selected one.
// A fill gets no outline colour and a line no fill colour. The result is 0 only for an unknown
// context.
BOOL draw_shape(HDC dc, win::DrawRecord::Kind kind, int x1, int y1, int x2, int y2, HGDIOBJ brush) {
  DeviceContext* d = dcs().get(dc);
  if (!d) return 0;
  win::DrawRecord r;
  r.kind = kind;
  r.x1 = x1;
  r.y1 = y1;
  r.x2 = x2;
  r.y2 = y2;
  r.colour = kind == win::DrawRecord::Kind::Fill ? win::kNoColour : colour_of(d->pen, true);
  if (kind != win::DrawRecord::Kind::Line) r.fill = colour_of(brush, false);
  draw(dc, std::move(r));
  return 1;
}

}  // namespace

// Handles are gathered first and taken afterwards, because taking one inside the loop would change
// the registry being walked.
void forget_window_dcs(HWND h) {
  std::vector<uint32_t> gone;
  for (auto& [k, d] : dcs().all())
    if (d->hwnd == h) gone.push_back(k);
  for (uint32_t k : gone) dcs().take(k);
}

}  // namespace win::detail

using namespace win::detail;

// Each call makes a new context that lives until it is released. Window 0 is accepted and gives a
// windowless context; an unknown nonzero window gives 0. The window's own font, if set, starts out
// selected.
HDC GetDC(HWND hwnd) {
  if (hwnd && !find(hwnd)) return 0;
  auto d = std::make_unique<DeviceContext>();
  d->hwnd = hwnd;
  d->font = system_font();
  if (Window* w = find(hwnd)) {
    if (w->font) d->font = w->font;
  }
  return dcs().add(std::move(d));
}

int ReleaseDC(HWND, HDC dc) { return dcs().take(dc) ? 1 : 0; }

// Old records are cleared before painting starts, so the window then holds only what is drawn from
// here on. With a null ps, EndPaint has no handle to release and the caller must release the
// returned one.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* w = find(hwnd);
  if (!w) return 0;
  w->invalid = false;
  w->capture.clear();
  w->drawing.clear();
  note_change();
  HDC dc = GetDC(hwnd);
  if (DeviceContext* d = dcs().get(dc)) d->paint = true;
  if (ps) {
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    ps->fErase = 1;
    GetClientRect(hwnd, &ps->rcPaint);
  }
  return dc;
}

// Only the context goes; the window's records stay readable until the next BeginPaint.
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps) ReleaseDC(hwnd, ps->hdc);
}

// The new context has no window and no font, so drawing on it leaves no record and measuring uses
// the system font.
HDC CreateCompatibleDC(HDC) { return dcs().add(std::make_unique<DeviceContext>()); }
BOOL DeleteDC(HDC dc) { return dcs().take(dc) ? 1 : 0; }

HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which > 16) return 0;
  return static_cast<HGDIOBJ>(which + 1);
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return 0;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Font;
  o->font = *lf;
  // The caller's face name may fill all 32 bytes; the forced end keeps later string reads inside
  // the array.
  o->font.lfFaceName[sizeof o->font.lfFaceName - 1] = 0;
  return objects().add(std::move(o));
}

HBRUSH CreateSolidBrush(COLORREF c) {
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Brush;
  o->color = c;
  return objects().add(std::move(o));
}

HPEN CreatePen(int, int, COLORREF c) {
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Pen;
  o->color = c;
  return objects().add(std::move(o));
}

// The name is only checked for null and no image is read. Each call makes a separate object, even
// for the same name.
HBITMAP LoadBitmap(HINSTANCE, const char* name) {
  if (!name) return 0;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Bitmap;
  return objects().add(std::move(o));
}

// Deleting a stock object reports success but keeps it, since its handle is shared. For other
// objects, select the previous object back into the context, or delete the context, before calling
// this.
BOOL DeleteObject(HGDIOBJ obj) {
  GdiObject* o = objects().get(obj);
  if (!o) return 0;
  if (o->stock) return 1;
  // Still selected into a context: Windows refuses.
  for (auto& [k, d] : dcs().all())
    if (d->font == obj || d->brush == obj || d->pen == obj || d->bitmap == obj) return 0;
  objects().take(obj);
  return 1;
}

// The object's kind decides which slot changes. For an untouched brush or pen slot the stock
// default is returned rather than 0, because 0 means failure and callers hand the result back to
// restore the slot.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  DeviceContext* d = dcs().get(dc);
  GdiObject* o = objects().get(obj);
  if (!d || !o) return 0;
  HGDIOBJ old = 0;
  switch (o->kind) {
    case Kind::Font: old = d->font; d->font = obj; break;
    case Kind::Brush: old = d->brush ? d->brush : GetStockObject(WHITE_BRUSH); d->brush = obj; break;
    case Kind::Pen: old = d->pen ? d->pen : GetStockObject(BLACK_PEN); d->pen = obj; break;
    // There is no default bitmap to report, so the first selection returns the new handle itself.
    case Kind::Bitmap: old = d->bitmap ? d->bitmap : obj; d->bitmap = obj; break;
    case Kind::Palette: old = obj; break;
  }
  return old;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
  DeviceContext* d = dcs().get(dc);
  if (!d || !tm) return 0;
  metrics(d->font, tm);
  return 1;
}

DWORD GetTextExtent(HDC dc, const char* s, int n) {
  DeviceContext* d = dcs().get(dc);
  if (!d || !s) return 0;
  // A negative count means the text ends at its null byte; TextOut refuses a negative count
  // instead.
  std::string t(s, n < 0 ? std::strlen(s) : static_cast<size_t>(n));
  TEXTMETRIC tm;
  metrics(d->font, &tm);
  // Width is the low word and height the high word: "abc" in the system font is 24 by 16, giving
  // 0x00100018.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(text_width(d->font, t)), static_cast<WORD>(tm.tmHeight)));
}

BOOL TextOut(HDC dc, int x, int y, const char* s, int n) {
  if (!dcs().get(dc) || !s || n < 0) return 0;
  record(dc, x, y, std::string(s, static_cast<size_t>(n)));
  return 1;
}

// Splits the text into lines, measures them, then either sizes the rectangle or records each line
// at its left edge. Only the flags tested here have an effect. Empty text still counts as one
// line.
int DrawText(HDC dc, const char* s, int n, RECT* r, UINT format) {
  DeviceContext* d = dcs().get(dc);
  if (!d || !s || !r) return 0;
  std::string t(s, n < 0 ? std::strlen(s) : static_cast<size_t>(n));
  TEXTMETRIC tm;
  metrics(d->font, &tm);
  int line_h = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    std::string one;
    for (char c : t)
      if (c != '\r' && c != '\n') one.push_back(c);
    lines.push_back(one);
  } else {
    size_t pos = 0;
    for (;;) {
      size_t nl = t.find('\n', pos);
      std::string line = t.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // Drops the carriage return of a CR LF pair. A final line feed adds an empty line, so "a"
      // with a line feed is 32 high in the system font.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  if (!(format & DT_EXPANDTABS))
    for (auto& l : lines) std::replace(l.begin(), l.end(), '\t', ' ');
  int width = 0;
  for (auto& l : lines) width = std::max(width, text_width(d->font, l));
  int height = line_h * static_cast<int>(lines.size());
  // Measuring only: right and bottom are set from left and top, and nothing is recorded.
  if (format & DT_CALCRECT) {
    r->right = r->left + width;
    r->bottom = r->top + height;
    return height;
  }
  int y = r->top;
  for (auto& l : lines) {
    record(dc, r->left, y, l);
    y += line_h;
  }
  return height;
}

// Sets one attribute of the device context; the old value, 0 for an
// unknown context.
template <class T>
T swap_attribute(HDC dc, T DeviceContext::*field, T value) {
  DeviceContext* d = dcs().get(dc);
  if (!d) return 0;
  T old = d->*field;
  d->*field = value;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF c) { return swap_attribute(dc, &DeviceContext::text, c); }
COLORREF SetBkColor(HDC dc, COLORREF c) { return swap_attribute(dc, &DeviceContext::bk, c); }
int SetBkMode(HDC dc, int mode) { return swap_attribute(dc, &DeviceContext::bk_mode, mode); }

// This call and the two below only check the target context; they leave no record on the window.
BOOL PatBlt(HDC dc, int, int, int, int, DWORD) { return dcs().get(dc) ? 1 : 0; }
BOOL BitBlt(HDC dst, int, int, int, int, HDC, int, int, DWORD) { return dcs().get(dst) ? 1 : 0; }
BOOL DrawIcon(HDC dc, int, int, HICON) { return dcs().get(dc) ? 1 : 0; }
int FillRect(HDC dc, const RECT* r, HBRUSH b) {
  if (!r) return 0;
  return draw_shape(dc, win::DrawRecord::Kind::Fill, r->left, r->top, r->right, r->bottom, b);
}

BOOL Rectangle(HDC dc, int l, int t, int r, int b) {
  DeviceContext* d = dcs().get(dc);
  return d ? draw_shape(dc, win::DrawRecord::Kind::Rectangle, l, t, r, b, d->brush) : 0;
}

BOOL MoveTo(HDC dc, int x, int y) {
  DeviceContext* d = dcs().get(dc);
  if (!d) return 0;
  d->px = x;
  d->py = y;
  return 1;
}

// The end point becomes the new position, so calls chain: MoveTo 10,10 then LineTo 50,10 and
// LineTo 50,40 records two joined lines.
BOOL LineTo(HDC dc, int x, int y) {
  DeviceContext* d = dcs().get(dc);
  if (!d) return 0;
  draw_shape(dc, win::DrawRecord::Kind::Line, d->px, d->py, x, y, 0);
  d->px = x;
  d->py = y;
  return 1;
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case 8: return 640;    // HORZRES
    case 10: return 480;   // VERTRES
    case 12: return 4;     // BITSPIXEL
    case 14: return 1;     // PLANES
    case 88: case 90: return 96;  // LOGPIXELSX / LOGPIXELSY
    default: return 0;
  }
}

// A small integer passed as a pointer is returned as the handle itself. Names are compared
// ignoring case and keep their number for the whole run: the first new name gets 1000, the next
// 1001.
HCURSOR LoadCursor(HINSTANCE, const char* name) {
  if (!name) return 0;
  if (IS_INTRESOURCE(name)) return static_cast<HCURSOR>(reinterpret_cast<uintptr_t>(name) & 0xFFFF);
  // Named cursors of a module: a number of their own above the system ones.
  static auto* names = new std::vector<std::string>;
  for (size_t i = 0; i < names->size(); ++i)
    if (iequal((*names)[i], name)) return static_cast<HCURSOR>(1000 + i);
  names->push_back(name);
  return static_cast<HCURSOR>(1000 + names->size() - 1);
}

HCURSOR SetCursor(HCURSOR c) {
  HCURSOR old = state().cursor;
  state().cursor = c;
  return old;
}

// Calls nest: the return value is the counter after the change, not the earlier state.
int ShowCursor(BOOL show) { return show ? ++state().cursor_count : --state().cursor_count; }

HICON LoadIcon(HINSTANCE, const char* name) {
  if (!name) return 0;
  if (IS_INTRESOURCE(name)) return static_cast<HICON>(reinterpret_cast<uintptr_t>(name) & 0xFFFF);
  return static_cast<HICON>(2000 + (std::strlen(name) % 1000));
}

namespace win {

// Returns a copy, so the caller's list stays valid when the window repaints or goes away. An
// unknown window gives an empty list.
std::vector<TextRecord> captured_text(HWND hwnd) {
  Window* w = find(hwnd);
  return w ? w->capture : std::vector<TextRecord>{};
}

std::string captured_text_joined(HWND hwnd) {
  std::string out;
  for (auto& r : captured_text(hwnd)) out += r.text + "\n";
  return out;
}

// Works for stock fonts too. A null out only tests whether the handle is a font.
bool font_info(HFONT f, LOGFONT* out) {
  GdiObject* o = objects().get(f);
  if (!o || o->kind != Kind::Font) return false;
  if (out) *out = o->font;
  return true;
}

HCURSOR current_cursor() { return state().cursor; }

}  // namespace win
