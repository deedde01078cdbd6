/*
 * Writes an apply's journal line by line and parses it back with a strict check of order, so that
 * the state of an interrupted apply can be rebuilt from the file alone. JournalWriter::create puts
 * the manifest and all moves down in one atomic write, then reopens the file for appending; start,
 * undone and complete each add one synced line through append. Reading goes the other way:
 * read_apply_journal feeds pieces of the file to JournalParser, whose take_line accepts a line
 * only if the state built so far allows it. The text written here and the comparisons in take_line
 * must therefore change together.
 */
#include "engine/apply_journal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/no_follow.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/json_fields.h"
#include "format/json_records.h"
#include "format/json_writer.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace fs = std::filesystem;

// A rollback's record of one move undone.
struct UndoneMove {
  std::uint64_t undone = 0;
};

// A move is written as ["from","to"].
template <>
struct JsonRecord<JournalMove> {
  static constexpr std::string_view name = "JournalMove";
  static constexpr auto fields =
      std::tuple(json_required("from", &JournalMove::from), json_required("to", &JournalMove::to));
};

template <>
struct JsonRecord<UndoneMove> {
  static constexpr std::string_view name = "UndoneMove";
  static constexpr JsonForms forms = JsonForms::object_only;
  static constexpr auto fields = std::tuple(json_required("undone", &UndoneMove::undone));
};

namespace {

constexpr std::string_view complete_line = "\"complete\"";

// A path the journal may name: relative, every part a plain name, and short enough for the
// system, so that undoing a move can never reach outside the install folder whatever the
// file says.
bool is_plain_relative(std::string_view path) {
  // PATH_MAX counts the terminating null byte, hence >= here, while NAME_MAX does not, hence >
  // below. A null byte inside the path would cut it short once it is passed to the system as a C
  // string.
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (const std::string_view part : split_at_char(path, '/')) {
    if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX) return false;
  }
  return true;
}

// Compact JSON never holds a raw line feed, so every value is one line.
Result<std::string> journal_text(const Manifest& target, const std::vector<JournalMove>& moves) {
  auto manifest = write_json_compact(to_json_value(target));
  if (!manifest) return manifest;
  std::string text = std::move(*manifest) + "\n";
  for (const auto& move : moves) {
    // The array form matters to the parser: take_line knows a move by its leading '['.
    auto line = write_json_compact(nlohmann::ordered_json::array({move.from, move.to}));
    if (!line) return line;
    text += *line;
    text += '\n';
  }
  return text;
}

}  // namespace

Result<JournalWriter> JournalWriter::create(const InstallFolder& folder, const Manifest& manifest,
                                            const std::vector<JournalMove>& moves) {
  const fs::path path = apply_journal_path(folder.path());
  // The text is built and measured before anything on disk is touched, so a manifest that cannot
  // be written or a journal over the limit leaves the work area as it was.
  auto text = journal_text(manifest, moves);
  if (!text) return fail(fmt::format("write {}: {}", path.string(), text.error()));
  // A journal the next run would refuse to read could not bring the folder back.
  if (text->size() > apply_journal_limit) {
    return fail(fmt::format("write {}: larger than {} bytes", path.string(), apply_journal_limit));
  }
  // Whatever a crash or someone else left in its place (a folder, a link) would stop the
  // rename of the new journal; the recovery before an apply has dealt with any journal.
  auto work = open_dir_below(folder.fd(), work_area_name);
  if (!work) return fail(fmt::format("write {}: {}", path.string(), os_error_text(work.error())));
  remove_apply_journal(work->get());
  if (auto written = write_atomic_at(
          work->get(), apply_journal_name,
          std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), path);
      !written) {
    return forward_error(written);
  }
  return open(folder);
}

Result<JournalWriter> JournalWriter::open(const InstallFolder& folder) {
  const fs::path path = apply_journal_path(folder.path());
  // O_APPEND puts every line at the end of what is there, which keeps the manifest and moves
  // intact when an existing journal is opened again.
  auto fd = open_below(folder.fd(), apply_journal_rel, O_WRONLY | O_APPEND);
  if (!fd) return fail(fmt::format("write {}: {}", path.string(), os_error_text(fd.error())));
  return JournalWriter(std::move(*fd), path);
}

Status JournalWriter::append(const std::string& line) {
  if (auto written = write_full(fd_.get(), line); !written) {
    return fail(fmt::format("write {}: {}", path_.string(), written.error()));
  }
  // fdatasync also writes out the new file size, without which the added line could not be read
  // back after a power cut.
  if (::fdatasync(fd_.get()) != 0) {
    return fail(fmt::format("write {}: {}", path_.string(), last_os_error()));
  }
  return {};
}

// Indexes count from 0 and must come in order without gaps: for three moves the parser accepts 0,
// 1, 2 and then the complete line.
Status JournalWriter::start(std::size_t index) {
  return append(fmt::format("{}\n", index));
}

Status JournalWriter::complete() {
  return append(std::string(complete_line) + "\n");
}

Status JournalWriter::undone(std::size_t index) {
  return append(fmt::format("{{\"undone\":{}}}\n", index));
}

void remove_apply_journal(int work_dir) {
  (void)remove_tree_at(work_dir, std::string(apply_journal_name), StayOn{work_dir});
  ::fsync(work_dir);
}

// A line may span several calls: after "0\n1" the move 0 is taken and "1" waits in partial_, until
// a later "\n" completes it. A line that lies whole within one piece is parsed in place, without a
// copy.
Status JournalParser::feed(std::string_view bytes) {
  for (;;) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;
    if (partial_.empty()) {
      if (auto taken = take_line(bytes.substr(0, end)); !taken) return taken;
    } else {
      partial_.append(bytes.substr(0, end));
      // Taken out of partial_ before parsing, so that the next line starts from an empty buffer;
      // the clear is needed because a moved-from string has no defined content.
      const std::string line = std::move(partial_);
      partial_.clear();
      if (auto taken = take_line(line); !taken) return taken;
    }
    bytes.remove_prefix(end + 1);
  }
  partial_.append(bytes);
  return {};
}

// The order enforced is manifest, moves, started indexes, then either the complete line or undone
// records. Each branch checks the counts gathered so far, so a skipped, repeated or misplaced
// index is refused rather than guessed at.
Status JournalParser::take_line(std::string_view line) {
  ++line_number_;
  auto unexpected = [&] { return fail(fmt::format("unexpected line {}", line_number_)); };
  if (journal_.complete) return unexpected();
  if (line_number_ == 1) {
    auto manifest = read_manifest_json(line);
    if (!manifest) return forward_error(manifest);
    if (auto valid = validate_manifest(*manifest); !valid) return valid;
    journal_.manifest = std::move(*manifest);
    return {};
  }
  if (!moves_done_ && line.starts_with('[')) {
    auto move = read_json_document<JournalMove>(line);
    if (!move) return forward_error(move);
    if (!is_plain_relative(move->from) || !is_plain_relative(move->to)) {
      return fail(fmt::format("move outside the install folder on line {}", line_number_));
    }
    journal_.moves.push_back(std::move(*move));
    return {};
  }
  // The first line that is not a move ends the list for good; a later '[' line matches none of the
  // branches below and is refused.
  moves_done_ = true;
  // With no moves at all, 0 == 0 holds and the complete line may follow the manifest directly.
  if (line == complete_line && journal_.started == journal_.moves.size() &&
      journal_.undone.empty()) {
    journal_.complete = true;
  } else if (line.starts_with('{')) {
    auto undone = read_json_document<UndoneMove>(line);
    // Only a begun move can be undone: with started at 2, indexes 0 and 1 pass and 2 is refused.
    // The same index twice is accepted and changes nothing, as undone is a set.
    if (!undone || undone->undone >= journal_.started) return unexpected();
    journal_.undone.insert(undone->undone);
  } else if (line == fmt::format("{}", journal_.started) &&
             journal_.started < journal_.moves.size() && journal_.undone.empty()) {
    ++journal_.started;
  } else {
    return unexpected();
  }
  return {};
}

Result<ApplyJournal> JournalParser::finish() {
  // Text after the last line feed is a line an append did not finish (a power cut): it counts
  // as not written. The atomic part always ends in a line feed.
  partial_.clear();
  // Reached for an empty file and for one whose first line was never ended.
  if (line_number_ == 0) return fail("no manifest");
  return std::move(journal_);
}

Result<ApplyJournal> parse_apply_journal(std::string_view bytes) {
  JournalParser parser;
  if (auto fed = parser.feed(bytes); !fed) return forward_error(fed);
  return parser.finish();
}

Result<std::optional<ApplyJournal>> read_apply_journal(const InstallFolder& folder) {
  const fs::path path = apply_journal_path(folder.path());
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("read apply journal {}: {}", path.string(), why));
  };
  // O_NONBLOCK keeps the open from hanging on a FIFO put at this place; the fstat below then
  // refuses it.
  auto fd = open_below(folder.fd(), apply_journal_rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    // Only a missing entry means no journal; every other failure is an error, so an unreadable
    // journal is not mistaken for a finished apply.
    if (fd.error() == ENOENT) return std::nullopt;
    return bad(os_error_text(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return bad("not a regular file");
  const auto too_large = [&] {
    return bad(fmt::format("larger than {} bytes", apply_journal_limit));
  };
  if (static_cast<std::uint64_t>(st.st_size) > apply_journal_limit) return too_large();

  JournalParser parser;
  std::vector<char> piece(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (;;) {
    auto got = read_full(fd->get(), piece.data(), piece.size());
    if (!got) return bad(got.error());
    if (*got == 0) break;
    total += *got;
    if (total > apply_journal_limit) return too_large();  // it grew while being read
    if (auto fed = parser.feed(std::string_view(piece.data(), *got)); !fed) return bad(fed.error());
    // A piece that was not filled is the end of the file. A file of exactly 2 MiB fills two pieces
    // and ends at the zero-byte read above instead.
    if (*got < piece.size()) break;
  }
  auto journal = parser.finish();
  if (!journal) return bad(journal.error());
  return std::optional(std::move(*journal));
}

namespace {

// What stands at the journal's place below the open install folder, nothing followed.
std::optional<struct stat> journal_entry(int install_fd) {
  if (install_fd < 0) return std::nullopt;
  // Any failure to look the entry up counts as nothing there, not just a missing one.
  auto st = lstat_below(install_fd, apply_journal_rel);
  if (!st) return std::nullopt;
  return *st;
}

}  // namespace

// The content is not read, so a damaged or already complete journal counts too.
bool has_apply_journal(const fs::path& install_dir) {
  auto install = open_folder(install_dir);
  if (!install) return false;
  const auto st = journal_entry(install->get());
  return st && S_ISREG(st->st_mode);
}

bool has_apply_journal_entry(const InstallFolder& folder) {
  return journal_entry(folder.fd()).has_value();
}

}  // namespace kelvaro
