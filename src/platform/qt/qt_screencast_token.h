// The ScreenCast portal's restore token, kept from one run to the next so
// that the desktop asks whether the screen may be shared once, not at every
// start. The token is the only thing the program stores: one small file in
// the user's state folder, $XDG_STATE_HOME/quenfold/screencast-token
// (~/.local/state/quenfold/ where XDG_STATE_HOME is unset or not absolute),
// or screencast-token.<app id> where the desktop knows the program by an id
// (see qt_portal_identity.h): the desktop honours a token only for the id it
// gave it to, so a token of each lets a program added to or taken from the
// menu go on unasked. Deleting it makes the desktop ask again.
//
// The desktop answers each session it starts with a token and may honour a
// token only once, so the file is replaced after every start, atomically: a
// temporary file in the same folder, flushed to the disk, renamed over the
// old one. A file that cannot hold a token (damaged, empty, huge, a folder or
// a link in its place, unreadable) is ignored and a folder that cannot be
// written leaves the token to this run alone: either way the desktop asks as
// it would without one, and nothing else changes. Paths are the
// environment's bytes, never converted. Internal to platform/qt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenfold {

struct RestoreTokenStore {
  // The file; empty where the user has no state folder (no absolute HOME).
  std::filesystem::path file;
  // The token the next session hands over, empty for none.
  std::string token;
  // The file is read once, at the first session of the run.
  bool read = false;
  // The one file of releases that kept one token whatever the desktop knew
  // the program by, read where `file` is missing; empty where it is `file`.
  std::filesystem::path former;
  // The token came from `former`, which goes once the desktop has honoured
  // it for this id.
  bool from_former = false;
};

// The file in the state folder the environment names: XDG_STATE_HOME where it
// is an absolute path, else HOME's .local/state; null for unset. `app_id` is
// the id the desktop knows the program by, "" for none.
std::filesystem::path RestoreTokenFile(const char* xdg_state_home, const char* home,
                                       std::string_view app_id = {});

// The store of the user the program runs for, under `app_id`, nothing read
// yet.
RestoreTokenStore UserRestoreTokenStore(std::string_view app_id);

// Whether the text can be a token: printable ASCII without blanks, of a
// sane length (the portals' tokens are UUIDs).
bool IsRestoreToken(std::string_view text);

// The token in the file, empty where it holds none.
std::string ReadRestoreTokenFile(const std::filesystem::path& file);
// Puts the token in the file atomically, making the folders it needs (mode
// 700, as state folders are made); false where it could not, the file then
// as it was.
bool WriteRestoreTokenFile(const std::filesystem::path& file, std::string_view token);

// Whether the file could be removed or emptied, as a no must be able to.
bool CanForgetRestoreTokenFile(const std::filesystem::path& file);

// The token the next session hands over: the newest this run knows, read
// from the file at the first session; empty for none. A file that could not
// be forgotten gives none (see ForgetRestoreToken).
const std::string& TokenToRestore(RestoreTokenStore& store);
// What a session's start answered: its token kept for the next session and
// put in the file; no token (the user chose not to be remembered) removes
// the file's, which the desktop no longer honours.
void KeepRestoreToken(RestoreTokenStore& store, std::string token);
// No token is handed over any more, in this run or the next: the user said
// no to sharing or stopped it (a token kept from before would still be
// honoured, and share the screen against that word), or the desktop rejected
// the token. The file is removed, else emptied; where it can be neither, the
// next run's TokenToRestore ignores it, and stderr says so.
void ForgetRestoreToken(RestoreTokenStore& store);

}  // namespace quenfold
