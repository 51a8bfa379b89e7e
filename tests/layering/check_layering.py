"""Fails when a stage of the core library includes a later stage.

The stages run in this order, and a file may include only its own stage, an
earlier stage, or a shared header at the top of the source tree whose own
includes reach no later stage than the including file's:

    template -> style -> text -> layout -> paginate -> render -> emit -> pipeline

Usage: check_layering.py SOURCE_ROOT  (the folder holding the stage folders)
Prints every offending include and exits 1 when there is one.
"""
import os
import re
import sys

STAGES = ["template", "style", "text", "layout", "paginate", "render", "emit", "pipeline"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def stage_of(relative):
    """The stage rank of a path relative to the source root, None for a top-level file."""
    head = relative.split("/", 1)[0]
    return STAGES.index(head) if "/" in relative and head in STAGES else None


def resolve(root, including, name):
    """The path relative to the root that an include names, or None when it names no file there."""
    for base in (root, os.path.dirname(os.path.join(root, including))):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root).replace(os.sep, "/")
            if not relative.startswith(".."):
                return relative
    return None


def check(root):
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".hpp", ".cpp", ".h")):
                files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    files.sort()
    edges = {f: [(name, resolve(root, f, name)) for name in includes_of(os.path.join(root, f))] for f in files}

    # The latest stage a file reaches through its includes; a top-level header
    # that reaches no stage is part of the shared floor (rank -1).
    reach = {}

    def reach_of(f, visiting=()):
        if f in reach:
            return reach[f]
        if f in visiting:
            return -1  # a cycle adds nothing new
        own = stage_of(f)
        best = own if own is not None else -1
        for _, target in edges.get(f, []):
            if target is not None:
                best = max(best, reach_of(target, visiting + (f,)))
        reach[f] = best
        return best

    problems = []
    for f in files:
        own = stage_of(f)
        for name, target in edges[f]:
            if target is None:
                problems.append("%s: includes \"%s\", which is not in the source tree" % (f, name))
                continue
            if own is None:
                continue
            target_stage = stage_of(target)
            if target_stage is not None and target_stage > own:
                problems.append("%s: stage %s includes %s of the later stage %s"
                                % (f, STAGES[own], target, STAGES[target_stage]))
            elif target_stage is None and reach_of(target) > own:
                problems.append("%s: stage %s includes %s, which reaches the later stage %s"
                                % (f, STAGES[own], target, STAGES[reach_of(target)]))
    return problems


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
