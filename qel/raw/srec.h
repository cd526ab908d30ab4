// S-record images (the "srec" and "symbolsrec" vectors), and the queue of
// output data that the S-record, Verilog hex and Intel HEX writers share:
// runs of bytes kept sorted by address until the file is closed.
#pragma once

#include "qel/core/libqel.h"

// One queued piece of output data.
struct srec_data_run {
  srec_data_run *next;
  qel_byte *data;  // a copy on the output file's memory
  qel_vma where;
  qel_size size;
};

// The first and last run of a file's queue.
struct srec_run_queue {
  srec_data_run *head;
  srec_data_run *tail;
};

// Copies `count` bytes onto the file's memory and queues them at `address`:
// appended when at or above the last run, else inserted before the first
// run at or above it. False when no memory can be had.
bool srec_queue_data(qel_file *file, srec_run_queue *queue, qel_vma address, const void *data, qel_size count);

// Whether a section's contents go to a raw image: it is allocated and
// loaded.
bool srec_section_is_loaded(const qel_section *section);

// Data bytes per data record written (raised to 1 and lowered to what the
// record type can hold when a file is written).
extern unsigned int Chunk;
