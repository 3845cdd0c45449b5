# Sourced by rec.sh and join.sh: where ./tams.sh rec keeps its Wine
# prefixes, one for each recording running at once (0, 1, ...), outside the
# build tree, since a segment that moves to another drive lands in a
# prefix's c:, PREFIXES/N/drive_c. TAMS_REC_PREFIX names another folder.
rec_prefixes=${TAMS_REC_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/tamsfilewrite-rec}
