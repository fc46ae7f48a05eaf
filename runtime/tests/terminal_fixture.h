// The scripted terminal moved to testsupport/terminal.h; this name stays for the tests that include it.
#pragma once

#include "testsupport/terminal.h"
