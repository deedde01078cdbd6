#pragma once

// A long array of records read in slices on several threads: each slice starts where the next
// element most likely begins, and holds only where the one before it ends exactly at its
// start; anything else is read in one go, so the records, the position and every error are
// those of one reading.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "format/json_reader.h"

namespace kelvaro {

template <class T>
bool JsonReader::read_array_in_slices(std::vector<T>& out) {
  const JsonToken& open = peek();
  if (open.kind != JsonTokenKind::begin_array || input_.size() - open.end < parallel_from_ ||
      sliced_) {
    return false;
  }
  // Once per document: the records of a long list are spread over the cores, but the short
  // lists inside them, and a list read in one go after its slices failed, are not.
  sliced_ = true;
  const std::size_t first = white_space_end(open.end);
  const std::string pattern = element_pattern(open.end, first);
  const std::vector<std::size_t> guesses = slice_starts(first, pattern);
  if (guesses.size() < 2) return false;
  struct Slice {
    std::vector<T> records;
    std::size_t start = 0;  // where its first element starts
    std::size_t end = 0;    // where the element after its last one starts
    bool closed = false;    // it ended with the array
    bool read = false;      // every element it took was read
    std::unique_ptr<JsonReader> reader;
  };
  std::vector<Slice> slices(guesses.size());
  const detail::JsonLexer after_open = lexer_;
  for_each_in_order(slices.size(), slices.size(), [&](std::size_t, std::size_t k) {
    Slice& slice = slices[k];
    const std::size_t next = k + 1 < guesses.size() ? guesses[k + 1] : input_.size();
    // Slice 0 starts at the array's first element. A later one starts at a guess, and when
    // its first element cannot be read there, at one of the next few places that look like an
    // element; either holds only if the slice before it ends exactly there.
    slice.start = guesses[k];
    for (int tries = 0; tries < 16; ++tries) {
      slice.reader.reset(new JsonReader(input_, after_open.at_element(slice.start)));
      T value{};
      if (read_json(*slice.reader, value)) {
        // Room for the slice's share at the first element's length and half again, so that
        // the list is not moved while it grows: fresh memory is slow to touch the first time,
        // and room never used is never touched. A short first element among long ones must
        // not ask for much more than the share could hold.
        const std::size_t first_bytes = slice.reader->peek().start - slice.start;
        if (first_bytes > 0 && next > slice.start) {
          const std::size_t share = next - slice.start;
          const std::size_t guess = share / first_bytes;
          slice.records.reserve(std::min(guess + guess / 2, share / 16) + 1);
        }
        slice.records.push_back(std::move(value));
        break;
      }
      slice.reader.reset();
      const std::size_t again = input_.find(pattern, slice.start);
      if (k == 0 || again == std::string_view::npos || again + pattern.size() - 1 >= next) {
        return true;
      }
      slice.start = again + pattern.size() - 1;
    }
    if (!slice.reader) return true;
    for (JsonReader& r = *slice.reader;;) {
      const JsonToken& t = r.peek();
      if (t.kind == JsonTokenKind::end_array) {
        slice.closed = slice.read = true;
        return true;
      }
      if (t.kind == JsonTokenKind::error || t.kind == JsonTokenKind::end) return true;
      if (t.start >= next) {
        slice.end = t.start;
        slice.read = true;
        return true;
      }
      T value{};
      if (!read_json(r, value)) return true;
      slice.records.push_back(std::move(value));
    }
  });
  std::size_t last = 0;
  std::size_t count = 0;
  for (;; ++last) {
    const Slice& slice = slices[last];
    if (!slice.read) return false;
    count += slice.records.size();
    if (slice.closed) break;
    if (last + 1 == slices.size() || slice.end != slices[last + 1].start) return false;
  }
  out.clear();
  out.reserve(count);
  for (std::size_t k = 0; k <= last; ++k) {
    std::move(slices[k].records.begin(), slices[k].records.end(), std::back_inserter(out));
  }
  continue_from(*slices[last].reader);
  return true;
}

}  // namespace kelvaro
