#!/usr/bin/env bash
# Builds range_verdicts.tsv from Debian's monitoring-plugins (an independent reading of the
# Nagios range syntax). check_cluster rates the number of non-OK states it is given, so the
# value is under our control. Run once by hand; the table is committed.
# Needs: apt-get install monitoring-plugins-basic
set -euo pipefail
plugin=/usr/lib/nagios/plugins/check_cluster
specs=('10' '10:' '~:10' '10:20' '@10:20' '@~:0' '@10' '~:' '0' '0:' '5.5' '10.5:20' '@10.5:20' '~:4.5' '-5:5' '-10:-5' '@-5:5' '@~:-1' '~:-1' '20:' '1.5:2' '0.5:' '@0:' '15:15' '@15:15')
values=(0 1 2 4 5 9 10 11 15 16 19 20 21 25)
cd "$(dirname "$0")"
{
  printf 'spec\tvalue\tacceptable\n'
  for spec in "${specs[@]}"; do
    for v in "${values[@]}"; do
      list=$(python3 -c "import sys; n=int(sys.argv[1]); print(','.join(['2']*n + ['0']*(30-n)))" "$v")
      rc=0
      "$plugin" -s -d "$list" -w "$spec" >/dev/null 2>&1 || rc=$?
      case $rc in
        0) verdict=yes ;;
        1) verdict=no ;;
        *) verdict=error ;;
      esac
      printf '%s\t%s\t%s\n' "$spec" "$v" "$verdict"
    done
  done
} > range_verdicts.tsv
