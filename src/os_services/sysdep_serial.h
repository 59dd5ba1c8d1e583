// Serial lines: opening a port and setting its line parameters.  A serial
// port is a process of type `serial' whose one descriptor the wait loop
// reads.
#pragma once

#include "lisp_objects/lisp.h"

// Open PORT (a file name string) for reading and writing, non-blocking,
// without making it the controlling terminal, and take exclusive use of
// the line.  The descriptor; a file error "Opening serial port" on
// failure.
int serial_open (lisp_value port);

// Set the line parameters of the serial process PROCESS from CONTACT (a
// property list): each of :speed, :bytesize, :parity, :stopbits and
// :flowcontrol comes from CONTACT when it has the key at all, else from
// the process's contact list.  Every value is checked before the line is
// touched, so a rejected one changes neither the line nor the contact
// list; on success the contact list holds the values applied and a
// :summary such as "8N1".
void serial_configure (lisp_value process, lisp_value contact);
