! Golden tables of Fortran formatted I/O, written by gfortran's own run-time library.
! Output cases: a header line "#C<TAB>format<TAB>item<TAB>item...", the records exactly as the WRITE
! made them on an external file, then "#E". Items: I:<int>, R:<REAL*4 bits>, D:<REAL*8 bits>, L:T|F,
! A:<text>. Input cases: "format<TAB>[record]<TAB>kind<TAB>result", kind I, R, D, L or A<len>; result
! the value read (encoded as the items), or ERR (iostat > 0) or END (iostat < 0).
module gold
  use, intrinsic :: ieee_arithmetic
  implicit none
  integer, parameter :: uo = 21, ui = 22
  character, parameter :: tab = achar(9)
  character(len=4000) :: hdr
  integer :: nhdr
contains
  subroutine start(f)
    character(*), intent(in) :: f
    hdr = '#C' // tab // f
    nhdr = 3 + len(f)
  end subroutine
  subroutine put(s)
    character(*), intent(in) :: s
    hdr(nhdr + 1:nhdr + 1 + len(s)) = tab // s
    nhdr = nhdr + 1 + len(s)
  end subroutine
  subroutine add_i(v)
    integer, intent(in) :: v
    character(len=20) :: t
    write(t, '(I0)') v
    call put('I:' // trim(t))
  end subroutine
  subroutine add_r(v)
    real(4), intent(in) :: v
    character(len=8) :: t
    write(t, '(Z8.8)') transfer(v, 0_4)
    call put('R:' // t)
  end subroutine
  subroutine add_d(v)
    real(8), intent(in) :: v
    character(len=16) :: t
    write(t, '(Z16.16)') transfer(v, 0_8)
    call put('D:' // t)
  end subroutine
  subroutine add_l(v)
    logical, intent(in) :: v
    if (v) then
      call put('L:T')
    else
      call put('L:F')
    end if
  end subroutine
  subroutine add_a(s)
    character(*), intent(in) :: s
    call put('A:' // s)
  end subroutine
  subroutine go
    write(uo, '(A)') hdr(1:nhdr)
  end subroutine
  subroutine done
    write(uo, '(A)') '#E'
  end subroutine

  ! ---- input cases
  subroutine in_head(f, r, kind)
    character(*), intent(in) :: f, r, kind
    write(ui, '(A)', advance='no') f // tab // '[' // r // ']' // tab // kind // tab
  end subroutine
  subroutine in_i(f, r)
    character(*), intent(in) :: f, r
    character(len=:), allocatable :: rec
    integer :: v, ios
    character(len=20) :: t
    rec = r
    v = -999
    read(rec, f, iostat=ios) v
    call in_head(f, r, 'I')
    if (ios /= 0) then
      call in_status(ios)
    else
      write(t, '(I0)') v
      write(ui, '(A)') trim(t)
    end if
  end subroutine
  subroutine in_r(f, r)
    character(*), intent(in) :: f, r
    character(len=:), allocatable :: rec
    real(4) :: v
    integer :: ios
    rec = r
    v = -999
    read(rec, f, iostat=ios) v
    call in_head(f, r, 'R')
    if (ios /= 0) then
      call in_status(ios)
    else
      write(ui, '(Z8.8)') transfer(v, 0_4)
    end if
  end subroutine
  subroutine in_d(f, r)
    character(*), intent(in) :: f, r
    character(len=:), allocatable :: rec
    real(8) :: v
    integer :: ios
    rec = r
    v = -999
    read(rec, f, iostat=ios) v
    call in_head(f, r, 'D')
    if (ios /= 0) then
      call in_status(ios)
    else
      write(ui, '(Z16.16)') transfer(v, 0_8)
    end if
  end subroutine
  subroutine in_l(f, r)
    character(*), intent(in) :: f, r
    character(len=:), allocatable :: rec
    logical :: v
    integer :: ios
    rec = r
    v = .false.
    read(rec, f, iostat=ios) v
    call in_head(f, r, 'L')
    if (ios /= 0) then
      call in_status(ios)
    else if (v) then
      write(ui, '(A)') 'T'
    else
      write(ui, '(A)') 'F'
    end if
  end subroutine
  subroutine in_a(f, r, n)
    character(*), intent(in) :: f, r
    integer, intent(in) :: n
    character(len=:), allocatable :: rec, v
    integer :: ios
    character(len=20) :: t
    rec = r
    allocate(character(len=n) :: v)
    v = repeat('#', n)
    read(rec, f, iostat=ios) v
    write(t, '(I0)') n
    call in_head(f, r, 'A' // trim(t))
    if (ios /= 0) then
      call in_status(ios)
    else
      write(ui, '(A)') '[' // v // ']'
    end if
  end subroutine
  subroutine in_status(ios)
    integer, intent(in) :: ios
    if (ios < 0) then
      write(ui, '(A)') 'END'
    else
      write(ui, '(A)') 'ERR'
    end if
  end subroutine
end module

program golden
  use gold
  implicit none
  integer :: i, j, k
  real(8) :: inf8, nan8, pi8
  real(4) :: inf4, nan4
  integer :: iv(12)
  real(8) :: dv(6)
  character(len=24), allocatable :: fr8(:), fr4(:), fi(:), fa(:)
  real(8), allocatable :: v8(:)
  real(4), allocatable :: v4(:)
  integer, allocatable :: vi(:)

  open(uo, file='out.raw', status='replace', action='write')
  open(ui, file='in.raw', status='replace', action='write')
  inf8 = ieee_value(inf8, ieee_positive_inf)
  nan8 = ieee_value(nan8, ieee_quiet_nan)
  inf4 = ieee_value(inf4, ieee_positive_inf)
  nan4 = ieee_value(nan4, ieee_quiet_nan)
  pi8 = 4 * atan(1.0d0)

  ! ---------------- REAL*8 with one descriptor
  fr8 = [character(len=24) :: '(F4.2)', '(F3.0)', '(F5.2)', '(F8.3)', '(F10.4)', '(F12.6)', '(F1.0)', &
         '(F2.0)', '(F7.1)', '(F25.17)', '(F0.3)', &
         '(E10.4)', '(E12.5)', '(E8.1)', '(E9.2)', '(E11.4E3)', '(E10.3E1)', '(E25.17)', &
         '(1PE12.4)', '(1PE10.3)', '(-1PE12.4)', '(2PE12.4)', '(D12.4)', '(1PD15.7)', &
         '(G10.3)', '(G12.5)', '(G8.1)', '(G14.6)', '(G11.4E3)', '(1PG12.4)', '(G9.2)', '(G25.16)', &
         '(SP,F8.3)', '(SP,1PE12.4)', '(1PF12.4)', '(-1PF10.3)', '(2PF10.2)', '(-3PF10.2)', &
         '(G6.2)', '(G5.1)', '(1PG10.2E1)', '(E7.1)', '(F6.0)']
  v8 = [0.0d0, -0.0d0, 0.125d0, 0.375d0, -0.125d0, 2.5d0, 3.5d0, -2.5d0, 0.5d0, 0.05d0, 0.005d0, &
        1.0d0/3.0d0, -2.0d0/3.0d0, 1.0d0, 10.0d0, -123.456d0, 99999.5d0, 1.0d10, 1.0d-10, 1.0d100, &
        1.5d-100, 1.0d300, 5.0d-324, huge(1.0d0), 9.995d0, 0.09995d0, 999.5d0, 999.4d0, 0.95d0, 9.5d0, &
        -pi8 * 1.0d5, 1.2345678901234567d19, 0.0999d0, 0.09996d0, 99.96d0, 1.0d-5, 0.1d0, &
        inf8, -inf8, nan8]
  do i = 1, size(fr8)
    do j = 1, size(v8)
      call start(trim(fr8(i))); call add_d(v8(j)); call go
      write(uo, trim(fr8(i))) v8(j)
      call done
    end do
  end do

  ! ---------------- REAL*4 with one descriptor
  fr4 = [character(len=24) :: '(F4.2)', '(F10.4)', '(F20.15)', '(F12.0)', '(E10.4)', '(E15.8)', &
         '(1PE12.5)', '(G10.3)', '(G14.7)', '(1PG13.5)', '(F6.3)', '(E12.3E3)', '(G8.1)', '(G9.2)']
  v4 = [0.0, -0.0, 0.1, 0.125, 2.5, 1.0/3.0, -2.0/3.0, 123.456, 1.0e-3, 16777217.0, 3.4e38, 1.0e-40, &
        0.95, 9.5, 99.95, -0.0004, inf4, nan4]
  do i = 1, size(fr4)
    do j = 1, size(v4)
      call start(trim(fr4(i))); call add_r(v4(j)); call go
      write(uo, trim(fr4(i))) v4(j)
      call done
    end do
  end do

  ! ---------------- integers
  fi = [character(len=24) :: '(I1)', '(I3)', '(I5)', '(I12)', '(I5.3)', '(I3.0)', '(I6.6)', '(I0)', &
        '(SP,I5)', '(Z8)', '(Z4.3)', '(Z3)', '(Z0)', '(Z8.8)', '(G6.2)', '(SP,I3.2)']
  vi = [0, 1, -1, 7, -7, 42, -99, 100, 999, -1000, 4096, 65535, 2147483647, -2147483647 - 1]
  do i = 1, size(fi)
    do j = 1, size(vi)
      call start(trim(fi(i))); call add_i(vi(j)); call go
      write(uo, trim(fi(i))) vi(j)
      call done
    end do
  end do

  ! ---------------- logicals and text
  fa = [character(len=24) :: '(L1)', '(L3)', '(G5.1)']
  do i = 1, size(fa)
    call start(trim(fa(i))); call add_l(.true.); call go; write(uo, trim(fa(i))) .true.; call done
    call start(trim(fa(i))); call add_l(.false.); call go; write(uo, trim(fa(i))) .false.; call done
  end do
  fa = [character(len=24) :: '(A)', '(A1)', '(A3)', '(A5)', '(A8)', '(G7.2)', '(2X,A4)']
  do i = 1, size(fa)
    call start(trim(fa(i))); call add_a('abc'); call go; write(uo, trim(fa(i))) 'abc'; call done
    call start(trim(fa(i))); call add_a('Hello W'); call go; write(uo, trim(fa(i))) 'Hello W'; call done
  end do

  ! ---------------- several items, control descriptors, records
  call start("(I3,2X,A,F6.2)"); call add_i(5); call add_a('ab'); call add_d(1.5d0); call go
  write(uo, "(I3,2X,A,F6.2)") 5, 'ab', 1.5d0; call done
  call start("(3(1X,2A3))")
  do k = 1, 6
    call add_a('xy' // achar(48 + k))
  end do
  call go; write(uo, "(3(1X,2A3))") ('xy' // achar(48 + k), k = 1, 6); call done
  call start("(2(A,I3))"); call add_a('n='); call add_i(1); call add_a('m='); call add_i(22); call go
  write(uo, "(2(A,I3))") 'n=', 1, 'm=', 22; call done
  call start("(2X,12(A,1X))")
  do k = 1, 5
    call add_a(achar(64 + k))
  end do
  call go; write(uo, "(2X,12(A,1X))") (achar(64 + k), k = 1, 5); call done
  call start("(1PE11.4,F8.3,E11.4)"); call add_d(1.5d0); call add_d(2.5d0); call add_d(-0.25d0); call go
  write(uo, "(1PE11.4,F8.3,E11.4)") 1.5d0, 2.5d0, -0.25d0; call done
  call start("(1P5G10.3)")
  dv = [1.0d0, 22.5d0, 1.0d-3, 1.0d6, 0.0d0, 333.0d0]
  do k = 1, 6
    call add_d(dv(k))
  end do
  call go; write(uo, "(1P5G10.3)") dv; call done
  call start("(1P,E10.3,0P,E10.3,-1P,E10.3)")
  do k = 1, 3
    call add_d(123.456d0)
  end do
  call go; write(uo, "(1P,E10.3,0P,E10.3,-1P,E10.3)") 123.456d0, 123.456d0, 123.456d0; call done
  call start("(SP,I4,F6.1,SS,I4,S,F6.1)"); call add_i(3); call add_d(2.0d0); call add_i(4); call add_d(5.0d0)
  call go; write(uo, "(SP,I4,F6.1,SS,I4,S,F6.1)") 3, 2.0d0, 4, 5.0d0; call done
  call start("('x=',I3,' y=',I3)"); call add_i(1); call go
  write(uo, "('x=',I3,' y=',I3)") 1; call done
  call start("('x=',I3,:,' y=',I3)"); call add_i(1); call go
  write(uo, "('x=',I3,:,' y=',I3)") 1; call done
  call start("(' No items here')"); call go; write(uo, "(' No items here')"); call done
  call start("(I3)"); call go; write(uo, "(I3)"); call done
  call start("(""dq""""x"",'sq''y',3Habc)"); call go; write(uo, "(""dq""""x"",'sq''y',3Habc)"); call done
  call start("(5H a b,I2)"); call add_i(7); call go; write(uo, "(5H a b,I2)") 7; call done
  call start("(A,T10,A,TL3,A)"); call add_a('ab'); call add_a('cd'); call add_a('X'); call go
  write(uo, "(A,T10,A,TL3,A)") 'ab', 'cd', 'X'; call done
  call start("(T5,A,T1,A)"); call add_a('ab'); call add_a('cd'); call go
  write(uo, "(T5,A,T1,A)") 'ab', 'cd'; call done
  call start("(A,TR3,A,5X)"); call add_a('ab'); call add_a('cd'); call go
  write(uo, "(A,TR3,A,5X)") 'ab', 'cd'; call done
  call start("(A,10X)"); call add_a('ab'); call go; write(uo, "(A,10X)") 'ab'; call done
  call start("(A,TL5,A)"); call add_a('abc'); call add_a('X'); call go
  write(uo, "(A,TL5,A)") 'abc', 'X'; call done
  call start("(I5,/)"); call add_i(3); call go; write(uo, "(I5,/)") 3; call done
  call start("(I3,/,I3,2/,I3)"); call add_i(1); call add_i(2); call add_i(3); call go
  write(uo, "(I3,/,I3,2/,I3)") 1, 2, 3; call done
  call start("(/,' title',/)"); call go; write(uo, "(/,' title',/)"); call done
  iv = [(k, k = 1, 12)]
  call start("(2(I3),I4)")
  do k = 1, 7
    call add_i(iv(k))
  end do
  call go; write(uo, "(2(I3),I4)") iv(1:7); call done
  call start("(I3,2(I3,I2))")
  do k = 1, 10
    call add_i(iv(k))
  end do
  call go; write(uo, "(I3,2(I3,I2))") iv(1:10); call done
  call start("(I3,2(I3,I2),(I1))")
  do k = 1, 10
    call add_i(iv(k))
  end do
  call go; write(uo, "(I3,2(I3,I2),(I1))") iv(1:10); call done
  call start("(' v',5I3)")
  do k = 1, 12
    call add_i(iv(k))
  end do
  call go; write(uo, "(' v',5I3)") iv; call done
  call start("(' h',2(' (',I2,')'),' t')")
  do k = 1, 5
    call add_i(iv(k))
  end do
  call go; write(uo, "(' h',2(' (',I2,')'),' t')") iv(1:5); call done
  call start("(I2,3(I2,2(I2,'.')))")
  do k = 1, 12
    call add_i(iv(k))
  end do
  call go; write(uo, "(I2,3(I2,2(I2,'.')))") iv; call done
  call start("(A,I3,:,'/')"); call add_a('a'); call add_i(1); call add_a('b'); call add_i(2); call go
  write(uo, "(A,I3,:,'/')") 'a', 1, 'b', 2; call done
  call start("( 2 x , i 3 , f 6 . 2 )"); call add_i(9); call add_d(0.5d0); call go
  write(uo, "( 2 x , i 3 , f 6 . 2 )") 9, 0.5d0; call done
  call start("(1x,3hABC,2x,a2,l2,g8.2,e9.2e1)"); call add_a('q'); call add_l(.true.); call add_d(4.25d0)
  call add_d(0.5d0); call go
  write(uo, "(1x,3hABC,2x,a2,l2,g8.2,e9.2e1)") 'q', .true., 4.25d0, 0.5d0; call done
  call start("(2A3,2L2,2I3,2F5.1)"); call add_a('ab'); call add_a('cdef'); call add_l(.false.)
  call add_l(.true.); call add_i(-5); call add_i(6); call add_r(1.25); call add_d(-7.75d0); call go
  write(uo, "(2A3,2L2,2I3,2F5.1)") 'ab', 'cdef', .false., .true., -5, 6, 1.25, -7.75d0; call done
  call start("(A,I4,A,I3)"); call add_a(' Input/output error'); call add_i(5010); call add_a(' on unit')
  call add_i(21); call go
  write(uo, "(A,I4,A,I3)") ' Input/output error', 5010, ' on unit', 21; call done
  call start("(A,BZ,I3,BN,I3)"); call add_a('z'); call add_i(4); call add_i(5); call go
  write(uo, "(A,BZ,I3,BN,I3)") 'z', 4, 5; call done
  call start("(' CPU time = ',F6.2,A)"); call add_r(12.345); call add_a(' s'); call go
  write(uo, "(' CPU time = ',F6.2,A)") 12.345, ' s'; call done
  call start("(3F8.3)")
  do k = 1, 7
    call add_d(dble(k) / 7.0d0)
  end do
  call go; write(uo, "(3F8.3)") (dble(k) / 7.0d0, k = 1, 7); call done
  call start("(1PE12.4,/,F10.3)"); call add_d(0.5d0); call add_d(0.5d0); call add_d(0.5d0); call go
  write(uo, "(1PE12.4,/,F10.3)") 0.5d0, 0.5d0, 0.5d0; call done
  call start("(T10,A,T2,A)"); call add_a('end'); call add_a('xy'); call go
  write(uo, "(T10,A,T2,A)") 'end', 'xy'; call done
  call start("(A,TL10,A)"); call add_a('abcdef'); call add_a('XY'); call go
  write(uo, "(A,TL10,A)") 'abcdef', 'XY'; call done
  call start("(I4,3X,'|')"); call add_i(12); call go; write(uo, "(I4,3X,'|')") 12; call done
  call start("(2(I2,'/'),:,'+')"); call add_i(1); call add_i(2); call go
  write(uo, "(2(I2,'/'),:,'+')") 1, 2; call done
  call start("(F6.2,(SP,F6.2))"); call add_d(1d0); call add_d(2d0); call add_d(3d0); call go
  write(uo, "(F6.2,(SP,F6.2))") 1d0, 2d0, 3d0; call done

  ! ---------------- input
  call in_d('(F7.4)', '12345')
  call in_d('(F7.4)', '  12345')
  call in_d('(F7.4)', '1 2 3')
  call in_d('(F7.4)', '1 2 3  ')
  call in_d('(BZ,F7.4)', '1 2 3')
  call in_d('(BZ,F7.4)', '1 2 3  ')
  call in_d('(F7.4)', '1.5')
  call in_d('(F7.4)', '-1.5')
  call in_d('(F7.4)', '+.5')
  call in_d('(F7.4)', '-12345')
  call in_d('(F7.0)', '12345')
  call in_d('(F7.4)', '  1234567')
  call in_d('(F10.3)', '123456789012345')
  call in_d('(F5.2)', '12345678')
  call in_d('(1PF7.4)', '12345')
  call in_d('(1PF7.4)', '1.2345')
  call in_d('(1PF7.4)', '1.23E2')
  call in_d('(-1PF7.4)', '1.2345')
  call in_d('(2PF8.2)', '5.0')
  call in_d('(1PE10.4)', '1.2345')
  call in_d('(1PE10.4)', '1.2345E1')
  call in_d('(F7.2)', '1.5E-3')
  call in_d('(F7.2)', '1.5-3')
  call in_d('(F7.2)', '1.5+3')
  call in_d('(F7.2)', '1.5D3')
  call in_d('(F7.2)', '1.5e3')
  call in_d('(F7.2)', '1.5d-3')
  call in_d('(F7.2)', '1.5q3')
  call in_d('(F7.2)', '15e3')
  call in_d('(F7.2)', '15d+3')
  call in_d('(F7.2)', '15 +3')
  call in_d('(F7.2)', '1.5E 3')
  call in_d('(F7.2)', '  -1 5')
  call in_d('(BZ,F7.2)', '  -1 5')
  call in_d('(E10.3)', '  1.0E+02 ')
  call in_d('(E10.3)', '1234')
  call in_d('(E10.3)', '0.1234E5')
  call in_d('(D10.3)', '0.1234D5')
  call in_d('(G10.3)', '0.1234D5')
  call in_d('(G10.3)', '1234')
  call in_d('(F20.0)', '0.1')
  call in_d('(F30.0)', '0.1000000000000000055511151231257827')
  call in_d('(F30.0)', '2.2250738585072011e-308')
  call in_d('(F30.0)', '4.9e-324')
  call in_d('(F30.0)', '2.4703282292062327e-324')
  call in_d('(F30.0)', '1.7976931348623157e308')
  call in_d('(F30.0)', '9007199254740993')
  call in_d('(F7.2)', '+')
  call in_d('(F7.2)', '-')
  call in_d('(F7.2)', '.')
  call in_d('(F7.2)', '-0')
  call in_d('(F7.2)', '')
  call in_d('(F7.2)', '       ')
  call in_d('(F7.2)', 'E5')
  call in_d('(F7.2)', '1E')
  call in_d('(F7.2)', '1.2.3')
  call in_d('(F7.2)', 'abc')
  call in_d('(F7.2)', '1,5')
  call in_d('(F7.2)', '1.5x')
  call in_d('(F7.2)', '1.5E3x')
  call in_d('(F7.2)', '1.5E+')
  call in_d('(F3.2)', '1.5q3')
  call in_d('(F7.2)', 'inf')
  call in_d('(F9.2)', '-Infinity')
  call in_d('(F7.2)', '1.5    ')
  call in_d('(2X,F5.2)', 'xx1.25')
  call in_d('(T3,F4.1)', '999876')
  call in_d('(F7.2)', '1.5D+03')
  call in_d('(F10.0)', '1E400')
  call in_d('(F10.0)', '-1E400')
  call in_d('(F10.0)', '1E-400')
  call in_d('(F10.0)', '-1E-400')
  call in_d('(F10.0)', 'nan')
  call in_d('(F10.0)', ' +Inf')
  call in_d('(F10.0)', 'infx')
  call in_d('(F10.0)', '1.5E+4 2')
  call in_r('(F10.0)', '1E39')
  call in_r('(F10.0)', '-1E39')
  call in_r('(F10.0)', '1E-46')
  call in_r('(F10.0)', '0.7E-45')
  call in_r('(F7.4)', '12345')
  call in_r('(F10.0)', '0.1')
  call in_r('(F12.0)', '16777217')
  call in_r('(F12.0)', '16777219')
  call in_r('(F30.0)', '1.00000005960464477539062')
  call in_r('(F30.0)', '1.000000059604644775390625')
  call in_r('(F30.0)', '1.000000059604644775390626')
  call in_r('(F20.0)', '3.4028235e38')
  call in_r('(F20.0)', '1.4e-45')
  call in_r('(E10.3)', '  -2.5E-2 ')
  call in_r('(F10.3)', '7')
  call in_r('(1PF10.3)', '7.5')
  call in_i('(I5)', '   42')
  call in_i('(I5)', '42   ')
  call in_i('(I5)', ' 1 2 ')
  call in_i('(BZ,I5)', ' 1 2 ')
  call in_i('(I5)', '-  42')
  call in_i('(I5)', '+42')
  call in_i('(I5)', '1.0')
  call in_i('(I5)', '+')
  call in_i('(I5)', '-')
  call in_i('(I5)', '- 3')
  call in_i('(I3)', '12345')
  call in_i('(I5)', '')
  call in_i('(I5)', '     ')
  call in_i('(I5)', '12')
  call in_i('(I12)', '2147483647')
  call in_i('(I12)', '-2147483648')
  call in_i('(I12)', '2147483648')
  call in_i('(I12)', '99999999999')
  call in_i('(I5)', '1e2')
  call in_i('(I5)', ' 12x')
  call in_i('(I5)', '1-2')
  call in_i('(I5.3)', '   42')
  call in_i('(2X,I3)', '99123')
  call in_i('(G5.1)', '  -17')
  call in_i('(Z8)', '      FF')
  call in_i('(Z8)', 'ff')
  call in_i('(Z8)', 'FFFFFFFF')
  call in_i('(Z8)', '7FFFFFFF')
  call in_i('(Z8)', '  1 0 ')
  call in_i('(Z9)', '100000000')
  call in_i('(Z4)', ' 1G')
  call in_i('(Z4)', '')
  call in_l('(L3)', '  T')
  call in_l('(L3)', ' .t')
  call in_l('(L3)', 't  ')
  call in_l('(L3)', '.F.')
  call in_l('(L7)', '.TRUE.')
  call in_l('(L7)', ' false')
  call in_l('(L1)', 'T')
  call in_l('(L3)', 'x  ')
  call in_l('(L3)', '   ')
  call in_l('(L3)', '')
  call in_l('(L4)', '  .x')
  call in_a('(A7)', 'abcdefg', 5)
  call in_a('(A3)', 'abcdefg', 5)
  call in_a('(A)', 'ab', 5)
  call in_a('(A)', 'abcdefgh', 5)
  call in_a('(A4)', 'ab', 5)
  call in_a('(A8)', 'ab', 5)
  call in_a('(A8)', 'abcdef', 5)
  call in_a('(A5)', 'a b c', 5)
  call in_a('(3X,A2)', 'abcdefg', 2)
  call in_a('(T4,A)', 'abcdefg', 3)
  call in_a('(A)', '', 3)
  call in_a('(A80)', 'key         value', 12)
  call in_a('(G5.1)', 'abcdef', 5)
  close(uo)
  close(ui)
end program
