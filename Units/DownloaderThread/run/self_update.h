// Self-update: the launcher replaces its own executable through a script
// that runs after the launcher has ended (update_script.h). The step itself
// is TDownloaderThread::SelfUpdate, in self_update.cpp.
#pragma once

enum class SelfUpdateOutcome { NothingToReplace, Failed, Replacing };

// The caption of the box that says an earlier self-update could not put the
// new launcher in place (the run then goes on with the game files).
inline constexpr char16_t kSelfUpdateCaption[] = u"Self-update";

// Whether a run replaces the launcher when the self entry differs. On by
// default; the console front-end turns it off unless asked, so checking a
// server from a game folder never swaps the console program for the window's.
// Off, the entry is still checked as the launcher at its path would check it
// (its names, and a download that must match, then removed), so a broken
// entry fails the console's run as it fails every window's.
void SetSelfUpdateEnabled(bool enabled);
bool SelfUpdateEnabled();
