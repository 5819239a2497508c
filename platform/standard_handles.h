#ifndef DUVO_PLATFORM_STANDARD_HANDLES_H_
#define DUVO_PLATFORM_STANDARD_HANDLES_H_

// Windows' rule for a launcher started without a visible console, kept
// portable so that cases no test start can make under Wine are tested too.

namespace duvo {

// How a standard handle (input, output, error) stands at the start.
enum class HandleKind {
  kUnusable,       // none, invalid, or of a kind nobody can read or write
  kUnseenConsole,  // on a console without a window (or, with one, on it)
  kRedirected,     // a file, pipe or device the caller chose
};

struct HandlePlan {
  bool own_console = false;  // free the console, if any, and make a visible one
  bool reopen[3] = {};       // open this handle on the (new or shared) console
};

// The run uses standard input (Enter) and output (the transcript). Where
// the launcher shares a console that has a window, it stays on it: every
// handle it was not given (none or invalid) is opened there, and the rest
// is kept. Without a visible console, where either of input and output
// would be nowhere or unseen, the launcher needs a console of its own, and
// every handle it does not keep goes there; a redirected handle is kept.
// Where both are redirected, no console is made, whatever standard error
// is: a window nobody needs would stay open for the whole wait.
inline HandlePlan PlanStandardHandles(const HandleKind (&kinds)[3], bool visible_console) {
  HandlePlan plan;
  if (visible_console) {
    for (int i = 0; i < 3; ++i) plan.reopen[i] = kinds[i] == HandleKind::kUnusable;
    return plan;
  }
  plan.own_console = kinds[0] != HandleKind::kRedirected || kinds[1] != HandleKind::kRedirected;
  for (int i = 0; i < 3; ++i)
    plan.reopen[i] = plan.own_console && kinds[i] != HandleKind::kRedirected;
  return plan;
}

}  // namespace duvo

#endif  // DUVO_PLATFORM_STANDARD_HANDLES_H_
