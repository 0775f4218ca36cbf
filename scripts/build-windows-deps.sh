#!/usr/bin/env bash
# Cross-builds, as static 64-bit Windows libraries, what recconv.exe links: libsndfile with its codecs
# (Ogg, Vorbis, FLAC, Opus, LAME, mpg123) and SQLite, all from Debian 12's own source packages
# (`apt-get source`; nothing comes from anywhere else). Debian has the mingw-w64 compilers but no
# Windows builds of these libraries.
#
# The result is a prefix (include/, lib/, lib/pkgconfig/, share/licenses/) under $RECPLAY_WINDOWS_DEPS
# (default /var/cache/recplay/windows-deps, which a CI machine keeps). When a prefix built by this very
# script and toolchain is there, it is reused at once; otherwise it is built anew (about 20 minutes of
# two cores) and swapped in whole, so that an interrupted build never leaves a half prefix behind.
# Installs what it needs (Debian 12, as root) and adds a deb-src source for bookworm when apt has none.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${RECPLAY_WINDOWS_DEPS:-/var/cache/recplay/windows-deps}
prefix=$cache/prefix
host=x86_64-w64-mingw32
jobs=${RECPLAY_JOBS:-2}

# What decides the result: this script, the toolchain file and the compilers. Debian's source
# versions are named in the prefix's VERSIONS file.
export DEBIAN_FRONTEND=noninteractive
pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build make pkg-config
      autoconf automake libtool tcl ca-certificates)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
key=$( { cat scripts/build-windows-deps.sh cmake/mingw-w64-x86_64.cmake; $host-gcc-posix --version; } |
  sha256sum | cut -c1-16)
if [ -f "$prefix/.built-by" ] && [ "$(cat "$prefix/.built-by")" = "$key" ]; then
  echo "build-windows-deps: reusing $prefix"
  exit 0
fi

# apt-get source needs a deb-src line; Debian 12's images ship deb lines only.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat >/etc/apt/sources.list.d/recplay-bookworm-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
fi

work=$cache/work
new=$cache/prefix.new
rm -rf "$work" "$new"
mkdir -p "$work" "$new/lib/pkgconfig" "$new/include" "$new/share/licenses" "$cache/sources"
started=$SECONDS
log() { echo "build-windows-deps: $* ($((SECONDS - started)) s)"; }

# Unpacks Debian's source of PACKAGE (patches applied) into $work/PACKAGE. The files are fetched into
# $cache/sources once; apt checks them against the archive's signed index. An upstream signature
# (.asc) that the .dsc names but the archive does not serve (mpg123's) is left out: it is only
# upstream's word on the tarball that apt has already checked.
unpack() {
  local package=$1 dsc
  (cd "$cache/sources" && apt-get source -qq --download-only "$package" >/dev/null 2>&1) || true
  dsc=$(ls -t "$cache/sources/${package}_"*.dsc | head -1)
  (cd "$cache/sources" &&
    for f in $(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on{print $3}' "$dsc"); do
      [ -f "$f" ] || case $f in *.asc) sed -i "/ $f\$/d" "$dsc" ;; *) echo "missing $f" >&2; exit 1 ;; esac
    done)
  dpkg-source --no-check -x "$dsc" "$work/$package" >/dev/null
  grep -m1 '^Version:' "$dsc" | sed "s/^Version: /$package /" >>"$new/VERSIONS"
}

# Licence texts that go into the zip beside recconv.exe.
keep_licence() {  # keep_licence NAME SOURCEFILE...
  local name=$1
  shift
  mkdir -p "$new/share/licenses/$name"
  cp "$@" "$new/share/licenses/$name/"
}

flags="-O2 -g0"
export PKG_CONFIG_LIBDIR=$new/lib/pkgconfig PKG_CONFIG_PATH= RECPLAY_WINDOWS_PREFIX=$new
cmake_build() {  # cmake_build SOURCEDIR ARGS...
  local src=$1
  shift
  cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_INSTALL_PREFIX="$new" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" >"$src/configure.log" 2>&1 || { tail -40 "$src/configure.log"; return 1; }
  cmake --build "$src/build-win" -j"$jobs" >"$src/build.log" 2>&1 || { tail -40 "$src/build.log"; return 1; }
  cmake --install "$src/build-win" >"$src/install.log" 2>&1 || { tail -40 "$src/install.log"; return 1; }
}
autotools_build() {  # autotools_build SOURCEDIR ARGS...
  local src=$1
  shift
  (cd "$src" && ./configure --host=$host --prefix="$new" --enable-static --disable-shared \
    CFLAGS="$flags" CPPFLAGS="-I$new/include" LDFLAGS="-L$new/lib" "$@" >configure.log 2>&1) ||
    { tail -40 "$src/config.log"; return 1; }
  make -C "$src" -j"$jobs" >"$src/build.log" 2>&1 || { tail -40 "$src/build.log"; return 1; }
  make -C "$src" install >"$src/install.log" 2>&1 || { tail -40 "$src/install.log"; return 1; }
}

log "fetching and unpacking Debian's sources"
for p in libogg libvorbis flac opus lame mpg123 libsndfile sqlite3; do unpack "$p"; done

log "Ogg"
cmake_build "$work/libogg" -DINSTALL_DOCS=OFF
keep_licence libogg "$work/libogg/COPYING"

log "Vorbis"
cmake_build "$work/libvorbis"
keep_licence libvorbis "$work/libvorbis/COPYING"

log "FLAC"
# No stack protector or fortify: mingw's need libssp beside every program that links them.
cmake_build "$work/flac" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF -DWITH_OGG=ON
keep_licence flac "$work/flac/COPYING.Xiph"

log "Opus"
# Opus 1.3.1's CMake build does not cross-build; its autotools build does. It fortifies memcpy
# unless _FORTIFY_SOURCE is set already, and mingw's fortified memcpy needs libssp in every program
# that links it.
autotools_build "$work/opus" --disable-doc --disable-extra-programs --disable-stack-protector \
  CPPFLAGS="-I$new/include -D_FORTIFY_SOURCE=0"
keep_licence opus "$work/opus/COPYING"

log "LAME"
autotools_build "$work/lame" --disable-frontend --disable-gtktest --disable-decoder
keep_licence lame "$work/lame/COPYING" "$work/lame/LICENSE"

log "mpg123"
autotools_build "$work/mpg123" --disable-components --enable-libmpg123 --disable-modules \
  --enable-network=no
keep_licence mpg123 "$work/mpg123/COPYING"

log "libsndfile"
# FLAC's headers declare its functions as DLL imports unless told the library is static.
cmake_build "$work/libsndfile" -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_PACKAGE_CONFIG=ON \
  -DINSTALL_PKGCONFIG_MODULE=ON
keep_licence libsndfile "$work/libsndfile/COPYING"
# pkg-config --static names ogg before vorbis (through repeats) and CMake keeps only the first of
# each name: the static archives are listed once each, every one before those it needs.
sed -i -e 's/^Requires.private:.*/Requires.private:/' \
  -e 's/^Libs.private:.*/Libs.private: -lmp3lame -lmpg123 -lshlwapi -lFLAC -lvorbisenc -lvorbis -lopus -logg -lm/' \
  "$new/lib/pkgconfig/sndfile.pc"

log "SQLite"
# The amalgamation (one sqlite3.c), generated on this machine from Debian's full source tree.
mkdir -p "$work/sqlite3/host"
(cd "$work/sqlite3/host" && ../configure >configure.log 2>&1 && make sqlite3.c >build.log 2>&1) ||
  { tail -40 "$work/sqlite3/host/build.log"; exit 1; }
$host-gcc-posix $flags -DSQLITE_THREADSAFE=1 -c "$work/sqlite3/host/sqlite3.c" -o "$work/sqlite3/host/sqlite3.o"
$host-ar rcs "$new/lib/libsqlite3.a" "$work/sqlite3/host/sqlite3.o"
cp "$work/sqlite3/host/sqlite3.h" "$work/sqlite3/host/sqlite3ext.h" "$new/include/"
sqlite_version=$(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$work/sqlite3/host/sqlite3.h")
cat >"$new/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine (static, Windows)
Version: $sqlite_version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
keep_licence sqlite3 "$work/sqlite3/LICENSE.md"

# The .pc files name the prefix they were installed to; they are read from where the prefix ends up.
sed -i "s|$new|$prefix|g" "$new"/lib/pkgconfig/*.pc
find "$new/lib/cmake" -name '*.cmake' -exec sed -i "s|$new|$prefix|g" {} + 2>/dev/null || true
echo "$key" >"$new/.built-by"
rm -rf "$prefix" "$work"
mv "$new" "$prefix"
log "done: $prefix"
