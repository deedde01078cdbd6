#include "engine/apply_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/no_follow.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/json_fields.h"
#include "format/json_reader.h"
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

// A path the journal may name: relative, and every part a plain name, so that undoing a move
// can never reach outside the install folder whatever the file says.
bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (const std::string_view part : split_at_char(path, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// Compact JSON never holds a raw line feed, so every value is one line.
Result<std::string> journal_text(const Manifest& target, const std::vector<JournalMove>& moves) {
  auto manifest = write_json_compact(to_json_value(target));
  if (!manifest) return manifest;
  std::string text = std::move(*manifest) + "\n";
  for (const auto& move : moves) {
    auto line = write_json_compact(nlohmann::ordered_json::array({move.from, move.to}));
    if (!line) return line;
    text += *line;
    text += '\n';
  }
  return text;
}

}  // namespace

Result<JournalWriter> JournalWriter::create(int work_dir, const fs::path& install_dir,
                                            const Manifest& manifest,
                                            const std::vector<JournalMove>& moves) {
  const fs::path path = apply_journal_path(install_dir);
  auto text = journal_text(manifest, moves);
  if (!text) return fail(fmt::format("write {}: {}", path.string(), text.error()));
  if (auto written = write_atomic_at(
          work_dir, apply_journal_name,
          std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), path);
      !written) {
    return forward_error(written);
  }
  return open(work_dir, install_dir);
}

Result<JournalWriter> JournalWriter::open(int work_dir, const fs::path& install_dir) {
  const fs::path path = apply_journal_path(install_dir);
  UniqueFd fd(::openat(work_dir, std::string(apply_journal_name).c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(fmt::format("write {}: {}", path.string(), last_os_error()));
  return JournalWriter(std::move(fd), path);
}

Status JournalWriter::append(const std::string& line) {
  if (auto written = write_full(fd_.get(), line); !written) {
    return fail(fmt::format("write {}: {}", path_.string(), written.error()));
  }
  if (::fdatasync(fd_.get()) != 0) {
    return fail(fmt::format("write {}: {}", path_.string(), last_os_error()));
  }
  return {};
}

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
  ::unlinkat(work_dir, std::string(apply_journal_name).c_str(), 0);
  ::fsync(work_dir);
}

Result<std::optional<ApplyJournal>> read_apply_journal(int install_dir_fd,
                                                       const fs::path& install_dir) {
  const fs::path path = apply_journal_path(install_dir);
  const std::string rel = std::string(work_area_name) + "/" + std::string(apply_journal_name);
  auto fd = open_below(install_dir_fd, rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ENOENT) return std::nullopt;
    return fail(fmt::format("read apply journal {}: {}", path.string(), os_error_text(fd.error())));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(fmt::format("read apply journal {}: not a regular file", path.string()));
  }
  auto bytes = read_all(fd->get());
  if (!bytes) return fail(fmt::format("read apply journal {}: {}", path.string(), bytes.error()));
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("read apply journal {}: {}", path.string(), why));
  };

  std::vector<std::string_view> lines = split_at_char(*bytes, '\n');
  // Text after the last line feed is a line an append did not finish (a power cut): it
  // counts as not written. The atomic part always ends in a line feed.
  lines.pop_back();
  if (lines.empty()) return bad("no manifest");

  ApplyJournal journal;
  auto manifest = read_manifest_json(lines.front());
  if (!manifest) return bad(manifest.error());
  if (auto valid = validate_manifest(*manifest); !valid) return bad(valid.error());
  journal.manifest = std::move(*manifest);
  std::size_t i = 1;
  for (; i < lines.size() && lines[i].starts_with('['); ++i) {
    auto move = read_json_document<JournalMove>(lines[i]);
    if (!move) return bad(move.error());
    if (!is_plain_relative(move->from) || !is_plain_relative(move->to)) {
      return bad(fmt::format("move outside the install folder on line {}", i + 1));
    }
    journal.moves.push_back(std::move(*move));
  }
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line == complete_line && i + 1 == lines.size() && journal.started == journal.moves.size() &&
        journal.undone.empty()) {
      journal.complete = true;
    } else if (line.starts_with('{')) {
      auto undone = read_json_document<UndoneMove>(line);
      if (!undone || undone->undone >= journal.started) {
        return bad(fmt::format("unexpected line {}", i + 1));
      }
      journal.undone.insert(undone->undone);
    } else if (line == fmt::format("{}", journal.started) &&
               journal.started < journal.moves.size() && journal.undone.empty()) {
      ++journal.started;
    } else {
      return bad(fmt::format("unexpected line {}", i + 1));
    }
  }
  return journal;
}

bool has_apply_journal(const fs::path& install_dir) {
  auto install = open_folder(install_dir);
  if (!install) return false;
  const std::string rel = std::string(work_area_name) + "/" + std::string(apply_journal_name);
  auto st = lstat_below(install->get(), rel);
  return st && S_ISREG(st->st_mode);
}

}  // namespace kelvaro
