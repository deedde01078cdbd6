/*
 * Translates the outcome of a check into what the window shows. show_check_result first brings the
 * state in line with the outcome, then posts the matching page; for an offer, build_update_view
 * makes the texts and note rows from the state just stored. The view is built from the state and
 * not from the outcome, so it can be built again in another language.
 */
#include "app/ui/check_results.h"

#include <variant>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/qtext.h"
#include "app/ui/release_notes.h"
#include "app/ui/settings_flow.h"
#include "base/utf8.h"
#include "window/styled_text.h"

namespace kelvaro {
namespace {

ReleaseNoteEntry note_row(const HistoryNotes& entry, Language language) {
  const bool russian = language == Language::Russian;
  std::string summary;
  std::string text;
  // An entry without notes still gives a row with its date and version; summary and body stay
  // empty.
  if (entry.notes) {
    summary = entry.notes->summary.pick(russian);
    text = entry.notes->notes.pick(russian);
  }
  // Text of spaces and line breaks alone counts as no body and is not converted.
  const bool has_body = !trim_whitespace(text).empty();
  StyledText body{QString(), true};
  if (has_body) {
    // Notes the converter refuses are shown as they came, unstyled.
    if (auto styled = styled_text_from_markdown(notes_to_markdown(text))) {
      body = std::move(*styled);
    } else {
      body = StyledText{qtext(text), false};
    }
  }
  return ReleaseNoteEntry{.date = qtext(entry.date),
                          .body = std::move(body),
                          .summary = qtext(summary),
                          .version = qtext(entry.version),
                          .has_body = has_body};
}

// Keeps the low 32 bits for the window's signed field: 4294967297 becomes 1, and 2147483648
// becomes -2147483648. The result is for display, not for comparing builds.
std::int32_t low_32_bits(std::uint64_t build) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(build));
}

}  // namespace

std::optional<UpdateView> build_update_view(const GuiState& state) {
  if (!state.update_info) return std::nullopt;
  const UpdateInfo& info = *state.update_info;
  // Read once, so the size text and all note rows are in the same language even if the flag
  // changes meanwhile.
  const Language language = language_is_russian.load();
  UpdateView view{.installed_version = info.installed_version,
                  .latest_version = info.latest_version,
                  .download_size_text = download_size_text(info.download_estimate, language),
                  .release_notes = {},
                  .install_path = utf8_lossy(state.install_dir().string()),
                  .latest_build = low_32_bits(info.latest_build),
                  .update_required = info.critical};
  for (const auto& entry : info.history) view.release_notes.push_back(note_row(entry, language));
  return view;
}

void show_check_result(GuiState& state, const WindowWeak& window, CheckOutcome outcome) {
  // A result page takes the place of an error page, so no error is left to show again on a
  // language switch.
  state.shown_error.reset();
  if (std::holds_alternative<CheckOutcome::NoRelease>(outcome.value)) {
    state.update_info.reset();
    const auto& installed = outcome.installed;
    // Without an installation the page gets an empty version and build 0.
    ui_show_no_releases(window, installed ? installed->version : std::string(),
                        installed ? low_32_bits(installed->build) : 0);
  } else if (auto* up_to_date = std::get_if<CheckOutcome::UpToDate>(&outcome.value)) {
    state.update_info.reset();
    ui_show_up_to_date(window, up_to_date->installed_version,
                       low_32_bits(up_to_date->installed_build));
  } else {
    state.update_info = std::move(std::get<UpdateInfo>(outcome.value));
    // The dereference holds because the offer was stored just above, the one thing
    // build_update_view needs.
    ui_show_update(window, *build_update_view(state));
  }
  // Reached for all three outcomes; a failed check does not come through here.
  persist_channel(state);
}

}  // namespace kelvaro
