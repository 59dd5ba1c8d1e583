// Stand-ins for services that other subsystems own (see strings_stopgap.h
// and src/stopgaps.txt).  The owner deletes each one when it lands.

#include "lisp_library/strings_stopgap.h"

#include <cstdio>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "characters/character.h"


// ---- Coding, display ----

void
redisplay_preserve_echo_area (int reason)
{
}
