#pragma once

// The journal an apply keeps on disk while it moves files, so that a crash or a kill at any
// moment leaves a folder that the next run brings back to exactly one build.
//
// The file (`apply-journal` in the work area) holds one JSON value per line: the manifest of
// the build being applied, then every move the apply will make, in order, as ["from","to"]
// with paths relative to the install folder; it is written and synced, with its folder,
// before the first move. Before each move its index is appended and synced, so the moves
// before the last index are known to be done and those after it never started. Once every
// move is done and synced, the line "complete" is appended and synced; finalisation removes
// the file after recording the build. A rollback appends {"undone":i} after undoing move i,
// so a rollback that is itself interrupted goes on where it stopped. An appended line cut
// short (no line feed) counts as not written.
//
// The file lies in a folder that others may write, so it is read as outside input: through no
// link, at most apply_journal_limit bytes, piece by piece, and every path it names must stay
// inside the install folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/install_folder.h"
#include "format/model.h"

namespace kelvaro {

// One rename of an apply; both paths relative to the install folder.
struct JournalMove {
  std::string from;
  std::string to;
  bool operator==(const JournalMove&) const = default;
};

struct ApplyJournal {
  Manifest manifest;  // the build the moves install
  std::vector<JournalMove> moves;
  std::size_t started = 0;       // moves begun: all but the last of them are done
  std::set<std::size_t> undone;  // moves a rollback has undone
  bool complete = false;         // every move was done
  bool operator==(const ApplyJournal&) const = default;
};

// The journal of a running apply, open for appending.
class JournalWriter {
 public:
  // Writes the manifest and the moves into the folder's work area (which exists), synced with
  // its folder, and keeps the file open for the lines that follow.
  static Result<JournalWriter> create(const InstallFolder& folder, const Manifest& manifest,
                                      const std::vector<JournalMove>& moves);
  // The journal that is there, opened to go on appending.
  static Result<JournalWriter> open(const InstallFolder& folder);
  // Records that the move with this index begins (synced).
  Status start(std::size_t index);
  // Records that every move was done (synced).
  Status complete();
  // Records that a rollback undid the move with this index (synced).
  Status undone(std::size_t index);

 private:
  JournalWriter(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  Status append(const std::string& line);
  UniqueFd fd_;
  std::filesystem::path path_;
};

// The largest journal there can be: the largest manifest a node may send, written again,
// and the moves, at most two for each of its files and the installed build's files. Anything
// larger is damaged.
inline constexpr std::uint64_t apply_journal_limit = std::uint64_t{128} << 20;

// Reads a journal's bytes as they arrive, one line at a time, so that only the line being read
// is held whole.
class JournalParser {
 public:
  // The next bytes of the file; fails on the first line that is not as written.
  Status feed(std::string_view bytes);
  // The journal once every byte was fed; a last line without its line feed is dropped.
  Result<ApplyJournal> finish();

 private:
  Status take_line(std::string_view line);
  std::string partial_;
  std::size_t line_number_ = 0;
  bool moves_done_ = false;
  ApplyJournal journal_;
};

// The journal in `bytes`, or why it is not one.
Result<ApplyJournal> parse_apply_journal(std::string_view bytes);

// Removes whatever stands at the journal's place (a folder or a link too, nothing followed)
// and syncs its folder; nothing there is no error.
void remove_apply_journal(int work_dir);

// The journal of the install folder: none when there is none, the error
// "read apply journal {}: {}" when it cannot be read or is not one (a link, a folder, a file
// larger than apply_journal_limit, a line not as written).
Result<std::optional<ApplyJournal>> read_apply_journal(const InstallFolder& folder);

// Whether the folder at `install_dir` holds a journal: an apply is running there, or was
// interrupted. For a folder that is only being looked for.
bool has_apply_journal(const std::filesystem::path& install_dir);
// Whether anything at all stands at the journal's place in the install folder (a
// folder or a link too), which a recovery reads or clears.
bool has_apply_journal_entry(const InstallFolder& folder);

}  // namespace kelvaro
