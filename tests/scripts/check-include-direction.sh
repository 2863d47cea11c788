#!/usr/bin/env bash
# The engine never depends on the editor: no file of services/ or engine/ includes a
# header of widgets/, editor/ or resources/.
set -euo pipefail
root="${1:?usage: check-include-direction.sh SOURCE_ROOT}"
if found=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"](widgets|editor|resources)/' "$root/services" "$root/engine"); then
    echo "The engine must not include editor headers:"
    echo "$found"
    exit 1
fi
echo "services/ and engine/ include no editor header"
