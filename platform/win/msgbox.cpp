#include "platform/win/msgbox.h"

#include <cstdio>

namespace win {
namespace {
MessageBoxResponder& responder() {
  static MessageBoxResponder r;
  return r;
}
}  // namespace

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

int batch_message_box(const MessageBoxCall& call) {
  std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
  std::fflush(stderr);
  return default_button(call.style);
}

MessageBoxResponder set_message_box_responder(MessageBoxResponder r) {
  MessageBoxResponder old = std::move(responder());
  responder() = std::move(r);
  return old;
}

RecordingResponder::RecordingResponder(std::vector<int> answers) : answers_(std::move(answers)) {
  previous_ = set_message_box_responder([this](const MessageBoxCall& c) {
    calls_.push_back(c);
    if (next_ < answers_.size()) return answers_[next_++];
    return default_button(c.style);
  });
}

RecordingResponder::~RecordingResponder() { set_message_box_responder(std::move(previous_)); }

}  // namespace win

int MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  win::MessageBoxCall call{owner, text ? text : "", caption ? caption : "Error", style};
  auto& r = win::responder();
  return r ? r(call) : win::batch_message_box(call);
}

BOOL MessageBeep(UINT) { return 1; }
