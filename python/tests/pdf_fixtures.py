"""Small PDFs written in a few lines, and their images as poppler's pdfimages decodes them."""
import os
import shutil
import subprocess

import numpy as np


def pdf_name(key):
    return "/" + key


def pdf_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def write_pdf(path, images):
    """A PDF of one page per image; images: (width, height, coded bytes, DecodeParms dict)."""
    objects = []  # bodies, numbered from 1

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages = add(None)
    kids = []
    for width, height, data, parms in images:
        decode = " ".join(f"{pdf_name(k)} {pdf_value(v)}" for k, v in parms.items())
        image = add(
            (f"<< /Type /XObject /Subtype /Image /Width {width} /Height {height} "
             f"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
             f"/DecodeParms << {decode} >> /Length {len(data)} >>\nstream\n").encode()
            + data + b"\nendstream")
        content = f"q {width} 0 0 {height} 0 0 cm /Im0 Do Q".encode()
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(
            (f"<< /Type /Page /Parent {pages} 0 R /MediaBox [0 0 {width} {height}] "
             f"/Resources << /XObject << /Im0 {image} 0 R >> >> /Contents {stream} 0 R >>").encode()))
    objects[catalog - 1] = f"<< /Type /Catalog /Pages {pages} 0 R >>".encode()
    objects[pages - 1] = (f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] "
                          f"/Count {len(kids)} >>").encode()
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def read_pbm(path):
    """A P4 file as a bool array, True = black."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 2
    while len(fields) < 2:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    at += 1
    width, height = fields
    rows = np.frombuffer(data[at:at + height * ((width + 7) // 8)], np.uint8)
    return np.unpackbits(rows.reshape(height, -1), axis=1)[:, :width].astype(bool)


def poppler_images(path, folder):
    """The images of a PDF as pdfimages writes them (PBM, 1 = black), in page order."""
    prefix = os.path.join(folder, "img")
    subprocess.run(["pdfimages", path, prefix], check=True, capture_output=True)
    names = sorted(n for n in os.listdir(folder) if n.startswith("img-"))
    return [read_pbm(os.path.join(folder, n)) for n in names]


def have_poppler():
    return shutil.which("pdfimages") is not None
