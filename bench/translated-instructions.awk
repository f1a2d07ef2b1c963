# The instructions qemu-user ran, from its log of -d in_asm,exec,nochain:
# each translated block's instructions (its "IN:" listing) counted each time
# a "Trace" line says it ran. Printed whole, as the count passes 2^31, past
# what awk's %d holds (mawk's), and is exact to 2^53.
/^IN:/ { block = 1; n = 0; first = ""; next }
block && /^0x[0-9a-f]+:/ {
  if (first == "") { first = substr($1, 3, length($1) - 3); sub(/^0+/, "", first) }
  n++
  next
}
block { if (first != "") size[first] = n; block = 0 }
/^Trace/ { split($0, a, "/"); pc = a[2]; sub(/^0+/, "", pc); total += size[pc] }
END { printf "%.0f\n", total }
