# The Wine programs that the scripts run, sourced by each of them. The
# environment may name others (TAMS_WINE64, TAMS_WINE32, TAMS_WINESERVER):
# the build's cache variables of the same names hand them to every test, and
# tams.sh hands the environment's to the build. The defaults are where
# Debian's wine64 and wine32 packages put them.
wine64=${TAMS_WINE64:-/usr/lib/wine/wine64}
wine32=${TAMS_WINE32:-/usr/lib/wine/wine}
wineserver=${TAMS_WINESERVER:-/usr/lib/wine/wineserver}
