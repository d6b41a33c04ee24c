/*
 * Holds a fixed table of sentences and turns such lines into one long clip with its expected
 * transcript. `long_dictation` hands out the table. `speak_dictation` has the voice read each line
 * in turn, appends speech and pause to a single buffer, and builds the written text alongside. It
 * accepts any span of lines, so a caller can pass a part of the table or lines of its own.
 */
#include "tools/piper_speech/dictation.h"

namespace dravo::piper {

namespace {

// Two pauses are 1200 ms, above the 900 ms limit given at `pause_ms`; the others stay below it.
// The last is 0, so the clip ends with the speech itself.
constexpr DictationLine kLines[] = {
    {"The delivery for the northern warehouse arrived on Monday morning, a little later than planned.",
     "The delivery for the northern warehouse arrived on Monday morning, a little later than planned.", 400},
    {"We counted twenty three boxes and one hundred and five bottles.", "We counted 23 boxes and 105 bottles.", 350},
    {"The ticket cost forty two dollars and fifty cents.", "The ticket cost $42.50.", 450},
    {"The contract was signed by both parties.", "The contract was signed by both parties.", 300},
    {"The train leaves at seven thirty in the morning.", "The train leaves at 7:30 in the morning.", 500},
    {"Sales grew by twelve percent last year.", "Sales grew by 12% last year.", 300},
    {"We need three thousand four hundred units by Friday.", "We need 3400 units by Friday.", 1200},
    {"Please send the report to Maria Gonzalez and Peter Novak.",
     "Please send the report to Maria Gonzalez and Peter Novak.", 400},
    {"The meeting moved to March third, twenty twenty five.", "The meeting moved to March 3rd, 2025.", 350},
    {"The invoice came to one thousand two hundred and fifty dollars, including delivery.",
     "The invoice came to $1,250, including delivery.", 450},
    {"She finished in second place on the fourth of July.", "She finished in second place on the 4th of July.", 300},
    {"The call starts at nine fifteen and ends at ten.", "The call starts at 9:15 and ends at 10.", 600},
    {"Can you call me back before lunch?", "Can you call me back before lunch?", 350},
    {"There were eighty seven people in the room and nine of them asked questions.",
     "There were 87 people in the room and 9 of them asked questions.", 400},
    {"The rent went up by two hundred dollars this month.", "The rent went up by $200 this month.", 300},
    {"Our flight lands at six forty five in the evening.", "Our flight lands at 6:45 in the evening.", 1200},
    {"The new office has fourteen desks and three meeting rooms.", "The new office has 14 desks and 3 meeting rooms.",
     350},
    {"The parcel was sent to forty one Baker Street.", "The parcel was sent to 41 Baker Street.", 400},
    {"I will review the draft and send my comments tomorrow.", "I will review the draft and send my comments tomorrow.",
     450},
    {"Thank you, everyone, and see you next Tuesday!", "Thank you, everyone, and see you next Tuesday!", 0},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const DictationLine> long_dictation() { return kLines; }

Result<SpokenDictation, std::string> speak_dictation(const PiperVoice& voice, std::span<const DictationLine> lines) {
  SpokenDictation out;
  // Half a second of samples, 8000 at 16 kHz. With no lines, this silence and an empty text are
  // the whole result.
  out.samples.assign(kOutputRate / 2, 0.0f);
  for (const DictationLine& line : lines) {
    auto spoken = voice.speak(line.spoken);
    // The first line that fails ends the call, and the clip gathered so far is dropped.
    if (!spoken) return Err(std::move(spoken.error()));
    out.samples.insert(out.samples.end(), spoken->begin(), spoken->end());
    // Multiplying before dividing keeps pauses shorter than a second: 350 ms at 16 kHz is 350 *
    // 16000 / 1000 = 5600 samples.
    out.samples.insert(out.samples.end(), size_t{line.pause_ms} * kOutputRate / 1000, 0.0f);
    // Tested before the append, so there is no space at either end.
    if (!out.written.empty()) out.written += ' ';
    out.written += line.written;
  }
  return out;
}

}  // namespace dravo::piper
