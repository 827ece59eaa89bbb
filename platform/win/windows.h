// The whole in-process window system.
#pragma once
#include "platform/win/atom.h"
#include "platform/win/clipboard.h"
#include "platform/win/dosfile.h"
#include "platform/win/gdi.h"
#include "platform/win/kernel.h"
#include "platform/win/module.h"
#include "platform/win/msgbox.h"
#include "platform/win/profile.h"
#include "platform/win/user.h"
#include "platform/win/wintypes.h"
