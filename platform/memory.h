// How the C library hands freed memory back to the system.
#pragma once

// From now on, blocks of 256 KiB or more come from the system's pages and
// go back to it when freed. glibc otherwise raises that size to the largest
// block freed so far (up to 32 MiB) and keeps smaller freed blocks in the
// arena of the thread that took them, so a run whose threads each take
// blocks of about a megabyte in turn (a bzip2 block and its stream, output
// chunks) would keep the sum of every thread's largest. Windows' heap
// already gives blocks that large their own pages.
void ReturnLargeBlocksToTheSystem();
