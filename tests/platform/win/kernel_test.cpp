// Tests of the stand-in's global memory and message boxes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"

TEST(GlobalMemory, HandlesNameLiveObjectsOnly) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, 0);
  EXPECT_EQ(GlobalSize(h), 112u);  // rounded up to the platform's granule
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(GlobalHandle(p), h);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), 0);
  // A stale handle is refused, never followed.
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalLock(12345), nullptr);
}

TEST(MessageBox, DefaultButtons) {
  struct Case {
    UINT style;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},           {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) EXPECT_EQ(win::default_button(c.style), c.answer) << c.style;
}
