// How many processors this process may keep busy at once.
#pragma once

// The processors the process may run on (its affinity), fewer where the
// system caps its share of processor time (a Linux control group's CPU
// quota, a Windows job's CPU rate), rounded up; at least 1. Read anew at
// every call: a caller that sizes its threads once keeps the figure.
unsigned UsableProcessorCount();
