// Helpers for tests that drive the Lisp system from C++.
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "lisp.h"

// Run BODY; return the signalled (ERROR-SYMBOL . DATA), or nil when it
// returned normally.
lisp_value catch_signal (const std::function<void ()> &body);
