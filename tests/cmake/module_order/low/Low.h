/* Supplies the constant 2 from a header; being inline, it can be included by several sources, as
   mid/Mid.cpp does. */
inline int LowValue() { return 2; }
