#!/bin/sh
# The strip that the Debian packages' install runs (scripts/package-deb.sh
# makes it CMAKE_STRIP), with dh_strip's options: without the .comment and
# .note sections, and a shared library keeps the symbols it links by.
#
# usage: cmake/deb_strip.sh FILE
set -eu
case $1 in
*.so | *.so.*) exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$1" ;;
*) exec strip --remove-section=.comment --remove-section=.note "$1" ;;
esac
