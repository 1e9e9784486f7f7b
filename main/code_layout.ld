/* Added to ld.lld's own layout of mmtest (CMakeLists.txt): the start-up and exit code and
   the PLT, which every run calls, go just before .text, whose start holds the functions of
   main/symbol_order.txt, rather than after the seldom-run code at its end, where they kept
   a window of their own resident (about 90 KiB). */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
