// The printer's interface to the rest of the system.
#pragma once

#include "lisp_objects/lisp.h"

// Print OBJECT to PRINTCHARFUN (nil: the print buffer, t: standard output,
// else a function of one character); ESCAPEFLAG asks for read syntax.
void print (lisp_value object, lisp_value printcharfun, bool escapeflag);

// The low-level output routines of the printer.
void printchar (unsigned ch, lisp_value printcharfun);
void strout (const char *ptr, ptrdiff_t size, ptrdiff_t size_byte, lisp_value printcharfun);
void print_string (lisp_value string, lisp_value printcharfun);

// Set whenever something is written to standard output; start-up uses it
// to end batch output with a newline.
extern bool noninteractive_need_newline;
