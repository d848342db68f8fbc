#!/usr/bin/env bash
# make_corpus.sh BUILD OUT: writes the seed corpus of every fuzz target into
# OUT/<target>/, using the programs built in BUILD: the seed maker's P files,
# their tapes as tapewriter writes them (raw, and WAV and FLAC where audio
# files are built in), and the bit files tapereader decodes from those tapes.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$build/fuzz_seed_maker" "$out"
mkdir -p "$out/pipeline_raw" "$out/pipeline_long" "$out/bitfile"
work=$(mktemp -d "${TMPDIR:-/tmp}/zxcorpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

# pipeline inputs begin with three setting bytes: threshold, k, flags (see fuzz/pipeline.h)
header='\036\003\000'
i=0
for p in "$out"/p/*; do
  size=$(stat -c %s "$p")
  # only the short files make tapes: a small recording keeps every run fast
  [ "$size" -le 16 ] || continue
  i=$((i + 1))
  name=T$i
  cp "$p" "$work/in.p"
  (cd "$work" && "$build/tapewriter" in.p rec.raw "-f$name" i=0 o=1 >/dev/null 2>&1) || continue
  { printf "$header"; cat "$work/rec.raw"; } > "$out/pipeline_raw/tape$i"
  # the tape repeated to two chunks exactly, a little less, a little more, and four million samples
  if [ "$i" -le 2 ]; then
    for offset in '\000\000' '\020\000' '\360\377' '\000\200'; do
      { printf "$header$offset"; cat "$work/rec.raw"; } > "$out/pipeline_long/tape$i.$(printf "$offset" | od -An -tx1 | tr -d ' ')"
    done
  fi
  # the same tape through the signal conditioner (-a)
  { printf '\036\003\004'; cat "$work/rec.raw"; } > "$out/pipeline_raw/tape$i.a"
  for ext in wav flac; do
    (cd "$work" && "$build/tapewriter" in.p "rec.$ext" "-f$name" i=0 o=1 >/dev/null 2>&1) || continue
    # only real audio files: without audio support the output is raw samples again
    if ! cmp -s "$work/rec.$ext" "$work/rec.raw"; then
      { printf "$header"; cat "$work/rec.$ext"; } > "$out/pipeline_audio/tape$i.$ext"
    fi
  done
  (cd "$work" && rm -f rec.war rec.bit && "$build/tapereader" rec.raw -r >/dev/null 2>&1) || true
  if [ -s "$work/rec.bit" ]; then
    { printf '\000'; cat "$work/rec.bit"; } > "$out/bitfile/tape$i"
  fi
  rm -f "$work"/*
done
# hand-made bit files: unknown bits, other line ends, stray characters, a short one
printf '\000%s' '0100110101??0111' > "$out/bitfile/unknown"
printf '\001%s\r\n%s' '0011010100110111' '0011010010101100xyz0101' > "$out/bitfile/crlf"
printf '\002%s' '1011' > "$out/bitfile/short"
# raw-signal odds and ends: empty, silence only, full scale only
printf "$header" > "$out/pipeline_raw/empty"
{ printf "$header"; head -c 3000 /dev/zero | tr '\0' '\200'; } > "$out/pipeline_raw/silence"
{ printf "$header"; head -c 3000 /dev/zero | tr '\0' '\377'; } > "$out/pipeline_raw/loud"
# the audio target also starts from the raw tapes (read as raw files when no signature is found)
cp "$out/pipeline_raw/"* "$out/pipeline_audio/"
# the round trip starts from the writer's seeds
cp -r "$out/writer" "$out/roundtrip"
rm -rf "$out/p"
for d in "$out"/*/; do
  echo "corpus $(basename "$d"): $(ls "$d" | wc -l) seeds"
done
