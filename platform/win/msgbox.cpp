// Message boxes of the in-process Windows stand-in, answered by a
// replaceable responder.
#include "platform/win/msgbox.h"

#include <cstdio>

namespace win {
namespace {
// Sends each message box to one replaceable responder, or to batch_message_box when none is set.
// MessageBox packs its arguments into a call and returns the responder's answer. A responder can
// ask on a stream or replay a list of recorded answers, and both fall back on default_button when
// they have no answer.
MessageBoxResponder& responder() {
  static MessageBoxResponder r;
  return r;
}
}  // namespace

// An index past the last button falls back to the first: MB_YESNO with index 1 gives IDNO, with
// index 2 IDYES.
int default_button(UINT style) {
  int def = (style & MB_DEFMASK) >> 8;  // 0, 1 or 2
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return def == 1 ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return def == 1 ? IDRETRY : def == 2 ? IDIGNORE : IDABORT;
    case MB_YESNOCANCEL: return def == 1 ? IDNO : def == 2 ? IDCANCEL : IDYES;
    case MB_YESNO: return def == 1 ? IDNO : IDYES;
    case MB_RETRYCANCEL: return def == 1 ? IDCANCEL : IDRETRY;
    default: return IDOK;
  }
}

// Never waits for input, so an unattended run carries on with the default answer.
int batch_message_box(const MessageBoxCall& call) {
  std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
  std::fflush(stderr);
  return default_button(call.style);
}

namespace {
struct Choice {
  char key;
  int answer;
};

// Keys must be lower case, because prompt_responder folds the reply before comparing.
std::vector<Choice> choices(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{'o', IDOK}, {'c', IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{'a', IDABORT}, {'r', IDRETRY}, {'i', IDIGNORE}};
    case MB_YESNOCANCEL: return {{'y', IDYES}, {'n', IDNO}, {'c', IDCANCEL}};
    case MB_YESNO: return {{'y', IDYES}, {'n', IDNO}};
    case MB_RETRYCANCEL: return {{'r', IDRETRY}, {'c', IDCANCEL}};
    default: return {{'o', IDOK}};
  }
}
}  // namespace

MessageBoxResponder prompt_responder(FILE* in, FILE* out) {
  // Holds the bare stream pointers, so both streams must stay open as long as the responder is
  // used. A null in gives the default answer, but out must be valid.
  return [in, out](const MessageBoxCall& c) {
    std::vector<Choice> keys = choices(c.style);
    std::string prompt = c.caption + ": " + c.text;
    if (keys.size() > 1) {
      prompt += " [";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) prompt += "/";
        prompt += keys[i].key;
      }
      prompt += "]";
    }
    // An unknown letter asks again, up to five times; a blank line or end of input takes the
    // default at once. Only the first visible character counts, so "Yes" answers 'y'.
    for (int tries = 0; tries < 5; ++tries) {
      std::fprintf(out, "%s ", prompt.c_str());
      std::fflush(out);
      char line[256];
      if (!in || !std::fgets(line, sizeof line, in)) {
        std::fputc('\n', out);
        break;
      }
      char k = 0;
      for (char* p = line; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
          k = *p;
          break;
        }
      if (k == 0) break;
      if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
      for (const Choice& ch : keys)
        if (ch.key == k) return ch.answer;
    }
    return default_button(c.style);
  };
}

// Returns the old responder so it can be restored; an empty one brings back the batch behaviour.
MessageBoxResponder set_message_box_responder(MessageBoxResponder r) {
  MessageBoxResponder old = std::move(responder());
  responder() = std::move(r);
  return old;
}

RecordingResponder::RecordingResponder(std::vector<int> answers) : answers_(std::move(answers)) {
  // The lambda holds this, so the object must stay where it is while installed. Nested recorders
  // must be destroyed in reverse order, since each puts back the one it replaced.
  previous_ = set_message_box_responder([this](const MessageBoxCall& c) {
    calls_.push_back(c);
    if (next_ < answers_.size()) return answers_[next_++];
    return default_button(c.style);
  });
}

RecordingResponder::~RecordingResponder() { set_message_box_responder(std::move(previous_)); }

}  // namespace win

int MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  // A null text becomes empty and a null caption becomes "Error", so responders get real strings.
  win::MessageBoxCall call{owner, text ? text : "", caption ? caption : "Error", style};
  auto& r = win::responder();
  return r ? r(call) : win::batch_message_box(call);
}

namespace {
int& beeps() {
  static int n = 0;
  return n;
}
}  // namespace

BOOL MessageBeep(UINT) {
  // Makes no sound; the count is what beep_count reports.
  ++beeps();
  return 1;
}

namespace win {
int beep_count() { return beeps(); }
}  // namespace win
