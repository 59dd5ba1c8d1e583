# The same 10^5 patterns in Perl's syntax, each compiled once with qr//
# (all distinct, so no compilation is reused); prints the count, then the
# seconds that compiling them took.
use strict;
use warnings;
use Time::HiRes qw(time);

my $n = 100000;
my @patterns = map {
  sprintf ("(foo%d|bar[a-z0-9_]{2,5})baz%d[[:alpha:]_-]*qux(?:x|y%d)+end",
           $_, $_ % 97, $_ % 1013)
} 0 .. $n - 1;
my $compiled = 0;
my $start = time;
for my $p (@patterns) {
  my $re = qr/$p/;
  $compiled++ if $re;
}
my $elapsed = time - $start;
print "$compiled\n";
printf "%.6f\n", $elapsed;
