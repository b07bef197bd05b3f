// The run's policy across lanes, as tables of event sequences: what one lane does acts on the
// run only as its rules say.
//
// Events, in the order they happen, one word each, the lane first:
//   A+  a box began on lane A          A=u A=r A=f A=l  its box ended: upgraded, refused,
//   A!  A's box refused, with no one   failed (or stopped), lost
//       to answer for it (attended)    A?  A's port did not open
//   A-  A taken out by a change        +C  lane C joins (after "go": an added lane)
//   go  every lane of the start tried its port      stop  Exit or a signal
//   exit  the close box or a session's end: the boxes served end first
//   rec a record could not be written  bad  the run cannot start (record, settings, image)
//   A#  A's image file cannot be sent after the start
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "RunPolicy.h"

namespace {

using stbup::TBoxResult;
using stbup::TRunPolicy;

struct Run {
  Run(TRunPolicy::TRules rules, const std::string& lanes) : policy(rules) {
    for (const char lane : lanes) ids[lane] = policy.Join();
  }
  // Plays `events`; a word it does not know fails the test.
  void Play(const std::string& events) {
    std::istringstream words(events);
    for (std::string w; words >> w;) {
      if (w == "go") policy.Started();
      else if (w == "stop") policy.StopAsked();
      else if (w == "exit") policy.ExitAsked();
      else if (w == "rec") policy.RecordFailed();
      else if (w == "bad") policy.StartFailed();
      else if (w.size() == 2 && w[0] == '+') ids[w[1]] = policy.Join();
      else if (w.size() == 2 && w[1] == '+') policy.BoxBegan(ids.at(w[0]));
      else if (w.size() == 2 && w[1] == '!') policy.LaneRefused(ids.at(w[0]));
      else if (w.size() == 2 && w[1] == '?') policy.OpenFailed(ids.at(w[0]));
      else if (w.size() == 2 && w[1] == '#') policy.ImageFailed(ids.at(w[0]));
      else if (w.size() == 2 && w[1] == '-') policy.Leave(ids.at(w[0]));
      else if (w.size() == 3 && w[1] == '=') policy.BoxEnded(ids.at(w[0]), Result(w[2]));
      else ADD_FAILURE() << "no such event: " << w;
    }
  }
  static TBoxResult Result(char c) {
    switch (c) {
      case 'u': return TBoxResult::Upgraded;
      case 'r': return TBoxResult::Refused;
      case 'l': return TBoxResult::Lost;
      default: return TBoxResult::Failed;
    }
  }
  // The lanes that may wake a box, in their letters' order.
  std::string Waking() const {
    std::string lanes;
    for (const auto& [letter, id] : ids)
      if (policy.MayWake(id)) lanes += letter;
    return lanes;
  }

  TRunPolicy policy;
  std::map<char, int> ids;
};

struct Case {
  const char* name;
  int boxes;
  bool unattended;
  const char* lanes;
  const char* events;
  bool ended;
  const char* waking;  // the lanes that may wake a box then
  int status;           // were the run to end then
};

void Check(const Case& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.events);
  Run run({c.boxes, c.unattended}, c.lanes);
  run.Play(c.events);
  EXPECT_EQ(run.policy.Ended(), c.ended);
  EXPECT_EQ(run.Waking(), c.waking);
  EXPECT_EQ(run.policy.ExitStatus(), c.status);
}

TEST(RunPolicy, OneLaneServesAsAStationAlone) {
  const Case cases[] = {
      {"serves for ever", 0, false, "A", "go A+ A=u A+ A=f", false, "A", 0},
      {"attended: no status", 0, false, "A", "go A+ A=f stop", true, "", 0},
      {"N boxes", 2, true, "A", "go A+ A=u A+ A=u", true, "", 0},
      {"fewer than N, stopped", 3, true, "A", "go A+ A=u A+ A=u stop", true, "", 1},
      {"a refusal", 0, true, "A", "go A+ A=u A+ A=r", false, "A", 1},
      {"a failure", 0, true, "A", "go A+ A=f A+ A=u", false, "A", 1},
      {"lost last, never served again", 0, true, "A", "go A+ A=u A+ A=l stop", true, "", 1},
      {"lost, then served again", 0, true, "A", "go A+ A=l A+ A=u", false, "A", 0},
      {"a lost visit does not count", 2, true, "A", "go A+ A=u A+ A=l A+ A=u", true, "", 0},
      {"lost only", 1, true, "A", "go A+ A=l", false, "A", 1},
      {"stopped while serving", 0, true, "A", "go A+ stop A=f", true, "", 1},
      {"a box after the end is no box", 1, true, "A", "go A+ A=u A+ A=f", true, "", 0},
      {"a refusal ends it, attended", 0, false, "A", "go A+ A=r A!", true, "", 0},
      {"a refusal is the box's, unattended", 0, true, "A", "go A+ A=r A!", false, "A", 1},
      {"its port fails at the start", 1, true, "A", "A? go", true, "", 3},
      {"its port fails, attended", 0, false, "A", "A? go", false, "A", 0},
      {"a start that fails says most", 1, true, "A", "rec bad", true, "", 3},
      {"then a lost record", 0, true, "A", "go A+ A=f rec stop", true, "", 4},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RunPolicy, AFaultOnOneLaneIsThatLanes) {
  const Case cases[] = {
      // The operator dismissed "Invalid model" on A: B's box goes on, and so does the run.
      {"a refusal ends its lane only", 0, false, "AB", "go A+ B+ A=r A!", false, "B", 0},
      {"the others go on serving", 0, false, "AB", "go A+ B+ A=r A! B=u", false, "B", 0},
      {"every lane refused: the end", 0, false, "AB", "go A+ A=r A! B+ B=r B!", true, "", 0},
      // A lane added to a running line is not a start.
      {"an added port that does not open", 2, true, "A", "go +B B? A+ A=u", false, "AB", 1},
      {"... the run goes on to its end", 2, true, "A", "go +B B? A+ A=u A+ A=u", true, "", 0},
      {"a start port that does not open", 2, true, "AB", "B? go", true, "", 3},
      {"... attended, the lane waits", 0, false, "AB", "B? go", false, "AB", 0},
      // A change takes every lane out and puts the new ones in: the run's count goes on.
      {"a change keeps the count", 2, true, "AB", "go A+ A=u A- B- +C +D", false, "CD", 1},
      {"... and a perfect shift is 0", 2, true, "AB", "go A+ A=u A- B- +C +D C+ C=u", true, "", 0},
      {"a lost box on a lane taken out", 0, true, "AB", "go A+ A=l A- B- +C stop", true, "", 1},
      // An image file that went bad between boxes: unattended, nobody would choose again.
      {"an image file a lane cannot send", 2, true, "AB", "go A+ A=u A#", false, "B", 1},
      {"... the other lane ends the run", 2, true, "AB", "go A+ A=u A# B+ B=u", true, "", 1},
      {"... on every lane: the end", 0, true, "AB", "go A# B#", true, "", 1},
      {"... attended, the operator chooses", 0, false, "AB", "go A#", false, "AB", 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RunPolicy, ThePlacesOfNBoxesGoToBoxesThatAnswer) {
  const Case cases[] = {
      // Waking holds no place: a lane with no box never keeps the others from the boxes left.
      {"an empty lane", 3, true, "AB", "go A+ A=u A+ A=u", false, "AB", 1},
      {"... the run ends", 3, true, "AB", "go A+ A=u A+ A=u A+ A=u", true, "", 0},
      {"four empty of eight", 8, true, "ABCDEFGH",
       "go A+ A=u B+ B=u C+ C=u D+ D=u A+ A=u B+ B=u C+ C=u D+ D=u", true, "", 0},
      {"every place taken", 2, true, "ABC", "go A+ B+", false, "", 1},
      {"a lost box gives its place back", 2, true, "ABC", "go A+ B+ A=l", false, "ABC", 1},
      // The run never ends while a lane serves a box: not even one that spoke up unwoken.
      {"the N-th box and one more", 1, true, "AB", "go A+ B+ A=u", false, "", 0},
      {"... which ends too", 1, true, "AB", "go A+ B+ A=u B=u", true, "", 0},
      {"a lost box back after its place went", 1, true, "AB", "go A+ A=l B+ A+ B=u", false, "", 0},
      {"... served to its end", 1, true, "AB", "go A+ A=l B+ A+ B=u A=u", true, "", 0},
      {"stop cuts them off", 1, true, "AB", "go A+ B+ stop A=f B=f", true, "", 1},
      {"the close box waits for them", 0, true, "AB", "go A+ exit", false, "", 0},
      {"... and no box is woken meanwhile", 0, true, "AB", "go A+ exit A=u B+", true, "", 0},
      {"... idle, it ends at once", 0, false, "AB", "go exit", true, "", 0},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
