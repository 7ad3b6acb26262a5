#!/bin/sh
# Runs lampka.exe at a pseudo-terminal, as a user at a console runs it, and checks
# that the last report and then the interpreter's prompt appear, that it is still
# waiting a moment later, and that one key ends it with status 0. Wine draws its
# console with escape sequences and cursor moves, so the words are compared.
# Usage: windows_console.sh TRANSCRIPT LAMPKA EMULATOR...
set -eu
transcript=$1 lampka=$2
shift 2

quote() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
# Wide enough that no line wraps.
command='stty cols 200 rows 50; '
for word in "$@" "$lampka"; do command=$command$(quote "$word"); done

words() { tr -s ' \r\n' '\n\n\n' | sed '/^$/d'; }
shown() {
  # Cursor hiding and showing draw nothing; other escape sequences move the cursor.
  sed -e '1d' -e '/^Script done/d' typescript |
    sed -e 's/\x1b\[?25[hl]//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]/ /g' | words
}

"$@" cmd /c PAUSE </dev/null | words >pause.words
[ -s pause.words ] || { echo "The interpreter's PAUSE wrote nothing to compare with."; exit 1; }
{ words <"$transcript"; cat pause.words; } >expected.words

rm -f typescript key
# The key is sent once the file `key` exists.
{
  while [ ! -e key ]; do sleep 0.1; done
  printf x
  # script reads on until its input ends: end it once the program has ended.
  tries=0
  while ! grep -q '^Script done' typescript && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
} | SHELL=/bin/sh script -qfec "$command" typescript >/dev/null &
running=$!

tries=0
until [ -f typescript ] && shown | tail -n 1 | cmp -s - pause.words.last 2>/dev/null; do
  tail -n 1 pause.words >pause.words.last
  tries=$((tries + 1))
  if ! kill -0 $running 2>/dev/null; then
    echo "lampka.exe ended without the prompt. The terminal showed:"; shown; exit 1
  fi
  if [ $tries -gt 600 ]; then
    echo "No prompt after 60 s. The terminal showed:"; shown; touch key; exit 1
  fi
  sleep 0.1
done
sleep 1
if ! kill -0 $running 2>/dev/null; then
  echo "lampka.exe ended before a key was pressed."; touch key; exit 1
fi
touch key
status=0
wait $running || status=$?

shown >shown.words
if ! cmp -s expected.words shown.words; then
  echo "The terminal did not show the transcript and then the prompt:"
  diff expected.words shown.words || true
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "Exit status $status, not 0"; exit 1
fi
