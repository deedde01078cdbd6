#pragma once

// The process environment, read in one place.

#include <pwd.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvaro {

// The raw bytes of an environment variable, or none when it is unset.
std::optional<std::string> read_env_var(const char* name);

// The user's home folder: HOME when it is absolute, else the home of the real user's entry in
// the password database when that is absolute. None otherwise.
std::optional<std::filesystem::path> home_folder();

// The home folder of the password database's entry of `uid` when it is absolute.
std::optional<std::filesystem::path> password_database_home(uid_t uid);

// Shows `visit` the entries of the password database in its order until it returns true:
// true then, false when it saw every entry, or the errno of an entry that could not be read.
// One entry's strings are held at a time.
std::expected<bool, int> any_password_entry(const std::function<bool(const passwd&)>& visit);

}  // namespace kelvaro
