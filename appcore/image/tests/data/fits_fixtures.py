#!/usr/bin/python3
"""FITS fixtures for the image tests, written by astropy (and copied by
cfitsio's imcopy), each with the pixels the reader must give as a raw
little-endian uint32 array <name>.expect (planes, rows, columns).

  fits_fixtures.py make DIR      writes the fixtures
  fits_fixtures.py dump FILE OUT astropy's data of FILE as uint32 into OUT,
                                 prints the shape
"""
import os
import subprocess
import sys

import numpy as np
from astropy.io import fits


def expect(path, values):
    np.asarray(values, dtype=np.float64).round(0).astype('<u4').tofile(path + '.expect')


def clamp(values, top):
    v = np.trunc(np.asarray(values, dtype=np.float64))
    v = np.nan_to_num(v, nan=0.0, posinf=0.0, neginf=0.0)
    return np.clip(v, 0, top)


def scaled_int16(path, raw, bscale, bzero):
    fits.PrimaryHDU(raw).writeto(path, overwrite=True)
    with fits.open(path, mode='update', do_not_scale_image_data=True) as h:
        h[0].header['BSCALE'] = bscale
        h[0].header['BZERO'] = bzero
    with fits.open(path) as h:
        expect(path, clamp(h[0].data, 65535))


def rescaled(f):
    # A float plane onto 0 ... 4294967295 as the reader maps it, in float32.
    finite = f[np.isfinite(f)]
    mn, mx = np.float32(finite.min()), np.float32(finite.max())
    factor = np.float32(4294967295.0 / (float(mx) - float(mn)))
    with np.errstate(invalid='ignore', over='ignore'):
        s = (f - mn) * factor + np.float32(0.5)
    s = np.where(np.isfinite(f), s.astype(np.float64), 0.0)
    return np.minimum(np.trunc(s), 4294967295.0)


def make(d):
    rng = np.random.default_rng(7)
    u16 = rng.integers(0, 65536, size=(37, 53), dtype=np.uint16)
    u16[0, 0], u16[0, 1], u16[36, 52] = 0, 65535, 12345
    p = os.path.join(d, 'u16.fits')
    fits.PrimaryHDU(u16).writeto(p, overwrite=True)
    expect(p, u16)

    u32 = rng.integers(0, 2**32, size=(20, 31), dtype=np.uint32)
    u32[0, 0], u32[0, 1] = 0, 2**32 - 1
    p = os.path.join(d, 'u32.fits')
    fits.PrimaryHDU(u32).writeto(p, overwrite=True)
    expect(p, u32)

    rgb = rng.integers(0, 65536, size=(3, 9, 11), dtype=np.uint16)
    p = os.path.join(d, 'rgb.fits')
    fits.PrimaryHDU(rgb).writeto(p, overwrite=True)
    expect(p, rgb)

    raw = np.array([[-32768, -2, -1, 0], [1, 2, 32767, 100]], dtype=np.int16)
    p = os.path.join(d, 'i16.fits')
    fits.PrimaryHDU(raw).writeto(p, overwrite=True)
    with fits.open(p) as h:
        expect(p, clamp(h[0].data, 65535))
    scaled_int16(os.path.join(d, 'i16_half.fits'), raw, 0.5, 0)
    scaled_int16(os.path.join(d, 'i16_two.fits'), raw, 2.0, 0)
    scaled_int16(os.path.join(d, 'i16_two_offset.fits'), raw, 2.0, 70000)

    f = rng.normal(100.0, 30.0, size=(13, 17)).astype(np.float32)
    f[0, 0], f[1, 1], f[2, 2], f[3, 3] = np.nan, np.inf, -np.inf, -50.0
    p = os.path.join(d, 'f32.fits')
    fits.PrimaryHDU(f).writeto(p, overwrite=True)
    expect(p, rescaled(f))

    # Frames of several read blocks, the last one partial, so that the reader
    # splits them across threads; the colour planes follow one another.
    big = rng.integers(0, 65536, size=(1033, 1031), dtype=np.uint16)
    p = os.path.join(d, 'u16_big.fits')
    fits.PrimaryHDU(big).writeto(p, overwrite=True)
    expect(p, big)
    big = rng.integers(0, 2**32, size=(3, 701, 809), dtype=np.uint32)
    p = os.path.join(d, 'rgb32_big.fits')
    fits.PrimaryHDU(big).writeto(p, overwrite=True)
    expect(p, big)
    scaled_int16(os.path.join(d, 'i16_two_big.fits'),
                 rng.integers(-32768, 32768, size=(1100, 1031), dtype=np.int16), 2.0, 3)

    p = os.path.join(d, 'naxis3_4.fits')
    fits.PrimaryHDU(rng.integers(0, 100, size=(4, 5, 6), dtype=np.uint16)).writeto(p, overwrite=True)

    h = fits.Header()
    h['HIERARCH ESO DET CHIP TEMP'] = 1.5
    h['LONGSTR'] = 'a long text value ' * 6
    h['OBSERVER'] = "O'Brien"
    h['GAIN'] = 1.25
    h['TA_X0'] = 26.5
    h['TA_Y0'] = 18.0
    h['TA_MAT_A'] = 0.5
    h['TA_MAT_E'] = 0.5
    h['TA_MAT_C'] = 3.25
    h['DATE-OBS'] = '2024-03-01T22:10:05.25'
    h['EXPTIME'] = 60.0
    p = os.path.join(d, 'cards.fits')
    fits.PrimaryHDU(u16[:8, :10], header=h).writeto(p, overwrite=True)
    expect(p, u16[:8, :10])

    # Valid files at the edges: a float range too narrow for a float factor,
    # offsets far outside the pixels' range.
    f = np.array([[0.0, 1e-30, 5e-31, 0.0]], dtype=np.float32)
    p = os.path.join(d, 'f32_tiny_range.fits')
    fits.PrimaryHDU(f).writeto(p, overwrite=True)
    w = f.astype(np.float64)
    expect(p, np.minimum(np.trunc((w - w.min()) * (4294967295.0 / (w.max() - w.min())) + 0.5), 4294967295.0))
    # astropy scales these in float32, where 1E300 is infinite: the values
    # expected are numpy's in float64.
    raw = np.array([[-32768, 0, 32767, 5]], dtype=np.int16)
    for name, bzero in (('huge', 1e300), ('minus_huge', -1e300), ('int64_edge', 9223372036854775000.0)):
        p = os.path.join(d, 'i16_bzero_%s.fits' % name)
        scaled_int16(p, raw, 1.0, bzero)
        expect(p, clamp(raw.astype(np.float64) + bzero, 65535))

    # DATAMAX in the file's units: wrong once float samples are rescaled,
    # right for integer ones.
    h = fits.Header()
    h['DATAMAX'] = 1000.0
    h['FILTER'] = 'R'
    p = os.path.join(d, 'f32_datamax.fits')
    fits.PrimaryHDU(rng.uniform(0, 1000, size=(6, 7)).astype(np.float32), header=h).writeto(p, overwrite=True)
    h['DATAMAX'] = 60000
    p = os.path.join(d, 'u16_datamax.fits')
    fits.PrimaryHDU(u16[:6, :7], header=h).writeto(p, overwrite=True)

    # cfitsio's own writer: imcopy of the astropy files.
    for name in ('u16', 'u32', 'rgb'):
        src = os.path.join(d, name + '.fits')
        dst = os.path.join(d, name + '_cfitsio.fits')
        if os.path.exists(dst):
            os.remove(dst)
        subprocess.run(['imcopy', src, dst], check=True, stdout=subprocess.DEVNULL)
        with open(src + '.expect', 'rb') as a, open(dst + '.expect', 'wb') as b:
            b.write(a.read())

    # Float frames of several read blocks with non-finite samples about
    # the blocks' edges and in the vectors' tails; a plane of one value.
    frng = np.random.default_rng(11)
    f = frng.normal(1000.0, 50.0, size=(1033, 1031)).astype(np.float32)
    flat = f.reshape(-1)
    for i in (0, 7, 8, 131071, 131072, 131073, flat.size - 1, flat.size - 5):
        flat[i] = (np.nan, np.inf, -np.inf)[i % 3]
    flat[frng.integers(0, flat.size, 500)] = np.nan
    flat[12345], flat[54321] = -3e4, 7e5
    p = os.path.join(d, 'f32_big.fits')
    fits.PrimaryHDU(f).writeto(p, overwrite=True)
    expect(p, rescaled(f))
    f = frng.uniform(-1e-3, 1e-3, size=(3, 509, 613)).astype(np.float32)
    f[1, 3, 5] = np.inf
    p = os.path.join(d, 'rgb_f32_big.fits')
    fits.PrimaryHDU(f).writeto(p, overwrite=True)
    expect(p, np.stack([rescaled(plane) for plane in f]))
    p = os.path.join(d, 'f32_one_value.fits')
    fits.PrimaryHDU(np.full((37, 41), 2.5, dtype=np.float32)).writeto(p, overwrite=True)
    expect(p, np.zeros((37, 41)))


def dump(path, out):
    with fits.open(path) as h:
        data = h[0].data
        np.asarray(data).astype('<u4').tofile(out)
        print(' '.join(str(n) for n in data.shape), h[0].header['BITPIX'])


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        dump(sys.argv[2], sys.argv[3])
