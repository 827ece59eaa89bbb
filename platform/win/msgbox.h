// Message boxes of the in-process Windows stand-in.
//
// Nothing is drawn: every box goes to a replaceable responder, which a
// terminal front end turns into a prompt, batch mode answers with the
// box's default button, and tests script and record.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include "platform/win/wintypes.h"

int MessageBox(HWND owner, const char* text, const char* caption, UINT style);
BOOL MessageBeep(UINT style);

namespace win {

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};

using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;

// The button a box answers with when nobody chooses: its default button.
int default_button(UINT style);

// Installs a responder and returns the previous one. A null responder
// restores the batch default (the text on standard error, default button).
MessageBoxResponder set_message_box_responder(MessageBoxResponder r);

// The batch default responder.
int batch_message_box(const MessageBoxCall& call);

// A responder for a terminal: writes "CAPTION: TEXT [y/n/c]" (the keys of
// the box's buttons) to out and reads a line from in. An empty line or the
// end of input chooses the default button; anything else is asked again
// (at most a few times, then the default).
MessageBoxResponder prompt_responder(FILE* in, FILE* out);

// Records every box and answers each with a scripted button, or with the
// default button once the script is used up. Installs itself on
// construction and puts the previous responder back on destruction.
class RecordingResponder {
 public:
  explicit RecordingResponder(std::vector<int> answers = {});
  ~RecordingResponder();
  RecordingResponder(const RecordingResponder&) = delete;
  RecordingResponder& operator=(const RecordingResponder&) = delete;
  const std::vector<MessageBoxCall>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

 private:
  std::vector<MessageBoxCall> calls_;
  std::vector<int> answers_;
  size_t next_ = 0;
  MessageBoxResponder previous_;
};

}  // namespace win
