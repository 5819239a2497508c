"""git, as the download's commands use it: the sealed environment with
git's own settings, clones of one commit, and a commit name resolved
only when it means one commit."""

import os
import re

from failure import ReleaseError, missing
from output import shown
from processes import SEALED_ENVIRONMENT, run_command
from project import ROOT


def git_environment():
    """The sealed environment with git's own settings (HOME), so that a
    clone git refuses as another user's is said as git says it."""
    return dict(SEALED_ENVIRONMENT, HOME=os.environ.get("HOME", "/"))


def git(*arguments, root=ROOT):
    """git's output in the checkout at root, or a ReleaseError that says
    what git said and what to do about it."""
    try:
        result = run_command(["git", "-C", root, *arguments], env=git_environment())
    except FileNotFoundError:
        raise missing("git")
    if result.returncode != 0:
        said = result.stderr.strip() or "exit code %d" % result.returncode
        advice = ""
        if "dubious ownership" in said:
            advice = ("\nThe clone belongs to another user. Run the release as that user, or "
                      "trust the clone with: git config --global --add safe.directory %s" % root)
        elif "not a git repository" in said:
            advice = "\nThe release is made from a git clone of the project, with its history."
        raise ReleaseError("git %s failed: %s%s" % (shown(" ".join(arguments)), shown(said),
                                                    advice))
    return result.stdout.strip()


def clone_at(commit, folder, root=ROOT):
    """A clone of root at commit in folder, with the commit's files alone.
    Shared objects reach a commit that no branch holds."""
    git("clone", "--quiet", "--shared", "--no-checkout", root, folder)
    git("checkout", "--quiet", "--detach", commit, root=folder)
    return folder


def head_commit():
    return git("rev-parse", "--verify", "HEAD^{commit}")


def uncommitted_changes(root=ROOT):
    return git("status", "--porcelain", "--untracked-files=no", root=root) != ""


# Where git looks for a name, in its order (gitrevisions(7)).
REF_RULES = ["%s", "refs/%s", "refs/tags/%s", "refs/heads/%s", "refs/remotes/%s",
             "refs/remotes/%s/HEAD"]


def meanings(name, root=ROOT):
    """[(what, commit)] for each thing that name could be: a ref by each of
    git's rules, and each commit whose abbreviation it is."""
    found = []
    refs = set(git("for-each-ref", "--format=%(refname)", root=root).splitlines())
    for rule in REF_RULES:
        ref = rule % name
        if ref in refs or (rule == "%s" and name == "HEAD"):
            commit = peeled(ref, root)
            if commit:
                found.append((ref, commit))
    if re.fullmatch(r"[0-9a-fA-F]{4,40}", name):
        listed = git("rev-parse", "--disambiguate=%s" % name.lower(), root=root) \
            if len(name) < 40 else name.lower()
        for candidate in listed.split():
            commit = peeled(candidate, root)
            if commit:
                found.append(("the commit (or tag object) %s" % candidate, commit))
    return found


def peeled(name, root):
    try:
        return git("rev-parse", "--verify", "--quiet", "--end-of-options",
                   name + "^{commit}", root=root)
    except ReleaseError:
        return None


def resolve_commit(name, root=ROOT):
    """The commit, whole, that name means; a ReleaseError when it means none,
    or more than one."""
    found = meanings(name, root)
    commits = {commit for _, commit in found}
    if len(commits) > 1:
        raise ReleaseError("--commit %s is ambiguous: it could be %s. Give the whole commit, "
                           "or refs/tags/... or refs/heads/..." % (shown(name), "; or ".join(
                               "%s (commit %s)" % (shown(what), commit) for what, commit in found)))
    if commits:
        return commits.pop()
    # An expression (HEAD~2, v1.0^): git decides, and must not guess.
    result = run_command(["git", "-C", root, "-c", "core.warnAmbiguousRefs=true",
                          "rev-parse", "--verify", "--end-of-options",
                          name + "^{commit}"], env=git_environment())
    if "ambiguous" in result.stderr:
        raise ReleaseError("--commit %s is ambiguous: %s" % (shown(name), shown(
            result.stderr.strip())))
    if result.returncode != 0:
        raise ReleaseError("this checkout has no commit named %s" % shown(name))
    return result.stdout.strip()
