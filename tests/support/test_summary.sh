#!/bin/sh
# The closing summary of `make test`: what each stage ran and how it ended,
# every skipped test with its reason, the tests that run only by hand, which
# corpora the corpus tests read, whether the Windows check ran, and what the
# run installed. The last line counts every test of every stage:
#   total: N passed, N failed, N skipped
#
# usage: test_summary.sh [--ctest TITLE JUNIT_XML]... [--fuzz TITLE SMOKE_DIR]
#                        [--installed RECORD] [--shared-corpus DIR]
# A stage whose results file is missing did not get to its tests (its build
# failed). Exit status 1 when anything failed or did not run.
set -u

stages=$(mktemp)
records=$(mktemp)
trap 'rm -f "$stages" "$records"' EXIT
installed=
shared=

# One line per test of a ctest JUnit file: stage, status (passed, failed,
# skipped, disabled), name, and for a skip its reason: the line after
# GoogleTest's "Skipped", or a script's "SKIP: " line.
junit_records() { # stage file
    awk -v stage="$1" '
        function unescape(s) {
            gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
            gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
            return s
        }
        function flush() {
            if (name == "") return
            if (status == "run") result = "passed"
            else if (status == "disabled") result = "disabled"
            else if (status == "notrun" && skipped) result = "skipped"
            else result = "failed"
            printf "%s\t%s\t%s\t%s\n", stage, result, name, unescape(reason)
            name = ""
        }
        /<testcase / {
            flush()
            name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
            status = $0; sub(/.* status="/, "", status); sub(/".*/, "", status)
            # ctest names value-parameterised tests "name  # GetParam() = value".
            name = unescape(name); sub(/  # GetParam\(\) = .*/, "", name)
            skipped = 0; reason = ""; after_skipped = 0
            next
        }
        /<skipped/ { skipped = 1 }
        after_skipped && reason == "" { reason = $0; after_skipped = 0 }
        /: Skipped$/ { after_skipped = 1 }
        reason == "" && /^SKIP: / { reason = $0; sub(/^SKIP: /, "", reason) }
        /<\/testcase>/ { flush() }
        END { flush() }
    ' "$2"
}

while [ $# -gt 0 ]; do
    case $1 in
        --ctest)
            if [ -f "$3" ]; then
                junit_records "$2" "$3" >>"$records"
                printf 'ctest\t%s\tran\n' "$2" >>"$stages"
            else
                printf 'ctest\t%s\tmissing\n' "$2" >>"$stages"
            fi
            shift 3 ;;
        --fuzz)
            found=0
            for status in "$3"/*/status; do
                [ -f "$status" ] || continue
                found=1
                target=$(basename "$(dirname "$status")")
                if [ "$(cat "$status")" = ok ]; then result=passed; else result=failed; fi
                printf '%s\t%s\tfuzz_%s\t\n' "$2" "$result" "$target" >>"$records"
            done
            if [ "$found" = 1 ]; then
                printf 'fuzz\t%s\tran\n' "$2" >>"$stages"
            else
                printf 'fuzz\t%s\tmissing\n' "$2" >>"$stages"
            fi
            shift 3 ;;
        --installed) installed=$2; shift 2 ;;
        --shared-corpus) shared=$2; shift 2 ;;
        *) echo "test_summary.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

count() { # stage result
    awk -F'\t' -v s="$1" -v r="$2" '$1 == s && $2 == r' "$records" | wc -l | tr -d ' '
}

echo
echo "== make test: summary"
problems=0
while IFS="$(printf '\t')" read -r kind title state; do
    if [ "$state" = missing ]; then
        echo "$title: did not get to its tests (see its build above)"
        problems=1
        continue
    fi
    passed=$(count "$title" passed)
    failed=$(count "$title" failed)
    skipped=$(count "$title" skipped)
    disabled=$(count "$title" disabled)
    line="$title: $((passed + failed + skipped)) $([ "$kind" = fuzz ] && echo targets || echo tests), $passed passed, $failed failed, $skipped skipped"
    [ "$disabled" = 0 ] || line="$line ($disabled disabled, not counted)"
    echo "$line"
    [ "$failed" = 0 ] || problems=1
done <"$stages"

failed_list=$(awk -F'\t' '$2 == "failed" { print "  " $3 " (" $1 ")" }' "$records")
if [ -n "$failed_list" ]; then
    echo "Failed:"
    echo "$failed_list"
fi

# Skipped tests: each name once, with the stages it was skipped in and its reason.
skips=$(awk -F'\t' '$2 == "skipped" { print $3 "\t" $1 "\t" $4 }' "$records" | sort |
    awk -F'\t' '
        $1 != name { if (name != "") print "  " name " (" stages "): " reason; name = $1; stages = $2; reason = $3; next }
        { stages = stages ", " $2 }
        END { if (name != "") print "  " name " (" stages "): " reason }')
if [ -n "$skips" ]; then
    echo "Skipped, with the reason each gave:"
    echo "$skips"
else
    echo "Skipped: none"
fi

disabled=$(awk -F'\t' '$2 == "disabled" { print $3 }' "$records" | sort -u | sed ':a;N;$!ba;s/\n/, /g')
[ -z "$disabled" ] || echo "Disabled (not checks; run by hand with --gtest_also_run_disabled_tests): $disabled"

own=$(awk -F'\t' '$2 != "disabled" && $3 ~ /own_corpus/' "$records" | wc -l | tr -d ' ')
on_shared=$(awk -F'\t' '$2 != "disabled" && $3 ~ /shared_corpus/' "$records" | wc -l | tr -d ' ')
if [ "$on_shared" != 0 ]; then
    echo "Corpora: the corpus tests ran on tests/data/corpus ($own runs) and on the shared corpus ${shared:+$shared }($on_shared runs, names ending /shared_corpus)"
else
    echo "Corpora: the corpus tests ran on tests/data/corpus ($own runs); the shared corpus ${shared:+($shared) }is absent, so none ran on it"
fi

windows=$(awk -F'\t' '$3 == "windows_dlls" { print $2 }' "$records" | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ -n "$windows" ]; then
    echo "Windows check (windows_dlls): $windows"
else
    echo "Windows check: left out, the mingw-w64 cross compiler is not installed. make test-windows"
    echo "  installs it and wine (as root; it adds the i386 architecture to dpkg) and runs the check."
fi

if [ -n "$installed" ] && [ -s "$installed" ]; then
    echo "Debian packages this run installed:"
    sed 's/^/  /' "$installed"
else
    echo "Debian packages this run installed: none"
fi

passed=$(awk -F'\t' '$2 == "passed"' "$records" | wc -l | tr -d ' ')
failed=$(awk -F'\t' '$2 == "failed"' "$records" | wc -l | tr -d ' ')
skipped=$(awk -F'\t' '$2 == "skipped"' "$records" | wc -l | tr -d ' ')
[ "$failed" = 0 ] || problems=1
echo "total: $passed passed, $failed failed, $skipped skipped"
exit $problems
