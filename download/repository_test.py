import subprocess

import pytest

from failure import ReleaseError
from repository import resolve_commit


def git(folder, *arguments):
    return subprocess.run(["git", "-C", str(folder), "-c", "user.name=T", "-c",
                           "user.email=t@example.org", *arguments], check=True,
                          capture_output=True, text=True, timeout=60).stdout.strip()


@pytest.fixture
def history(tmp_path):
    """A repository of two commits: {name: commit}."""
    git(tmp_path, "init", "-q")
    for subject in ("first", "second"):
        git(tmp_path, "commit", "-q", "--allow-empty", "-m", subject)
    return tmp_path, git(tmp_path, "rev-parse", "HEAD~1"), git(tmp_path, "rev-parse", "HEAD")


def test_names_that_mean_one_commit_give_it_whole(history):
    folder, first, second = history
    git(folder, "tag", "v1", first)
    for name, commit in (("HEAD", second), ("HEAD~1", first), ("v1", first), (first, first),
                         (second[:12], second), ("refs/tags/v1", first), ("v1^{}", first)):
        assert resolve_commit(name, str(folder)) == commit, name


@pytest.mark.parametrize("made,meanings", [
    # A tag named like the other commit's abbreviation.
    (lambda folder, first, second: git(folder, "tag", second[:12], first),
     lambda first, second: ["refs/tags/%s (commit %s)" % (second[:12], first),
                            "the commit (or tag object) %s (commit %s)" % (second, second)]),
    (lambda folder, first, second: (git(folder, "tag", "v1", first),
                                    git(folder, "branch", "v1", second)),
     lambda first, second: ["refs/tags/v1 (commit %s)" % first,
                            "refs/heads/v1 (commit %s)" % second]),
])
def test_a_name_that_could_mean_two_commits_is_refused_with_both(history, made, meanings):
    folder, first, second = history
    made(folder, first, second)
    name = meanings(first, second)[0].split(" ")[0].rsplit("/", 1)[1]
    with pytest.raises(ReleaseError) as refused:
        resolve_commit(name, str(folder))
    assert str(refused.value) == (
        "--commit %s is ambiguous: it could be %s. Give the whole commit, or refs/tags/... "
        "or refs/heads/..." % (name, "; or ".join(meanings(first, second))))


def test_an_expression_on_an_ambiguous_name_is_refused(history):
    folder, first, second = history
    git(folder, "tag", "v1", second)
    git(folder, "branch", "v1", first)
    with pytest.raises(ReleaseError, match="--commit v1~1 is ambiguous: warning: refname 'v1' "
                                           "is ambiguous"):
        resolve_commit("v1~1", str(folder))


def test_a_name_of_nothing_is_said_as_such(history):
    folder, _, _ = history
    with pytest.raises(ReleaseError) as refused:
        resolve_commit("no-such\nname", str(folder))
    assert str(refused.value) == "this checkout has no commit named no-such\\x0aname"
