SECTIONS
{
  .text 0x08000000 : { blinky_text.o(.data) }
  .data 0x20000000 : AT(0x08000070) { blinky_data.o(.data) }
}
